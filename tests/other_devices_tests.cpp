// The whole program on Windows devices these machines are not, through
// doubles over the real device: a device of feature level 9_3 that holds
// every call to Direct3D's 10Level9 rules, with and without its optional
// four-sample formats, and drivers that offer several quality levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/d3d_doubles.h"
#include "tests/support/debug_output.h"
#include "tests/support/device_fixture.h"
#include "tests/support/other_devices.h"
#include "tests/support/program.h"

using namespace tessolv_test;

namespace {

// What one run of the whole program, four frames long, asked for and showed.
struct ProgramRun {
    // Starting at -1 keeps a run that never stored its result from looking like the 0 that
    // ExpectCleanRun demands.
    int result = -1;
    std::vector<D3D11_TEXTURE2D_DESC> textures; // every texture the program asked for, in order
    std::vector<std::string> frameCalls;        // the third frame's counted calls
    Picture picture;                            // the third frame's
    int resolves = 0;
    int presents = 0;
    std::string debugOutput;
    ULONG referencesLeft = 0;
};

// This takes over doubles.onCall for the run and leaves it null, replacing any callback set
// before. A device imitation must be attached to the same doubles, with its options chosen, before
// this is called, since the program creates and uses its device inside.
ProgramRun RunThrough(D3DDoubles& doubles)
{
    ProgramRun run;
    DebugOutputCapture debugOutput;
    PumpObserver observer;
    bool recording = false;
    bool inside = false; // the capture's own calls are not the program's
    doubles.onCall = [&](Method method, void*, const void* arguments) {
        if (inside)
            return;
        // Textures are noted throughout the run, whether or not a frame is being recorded, because
        // the descriptions wanted include those from start-up.
        if (method == Method::CreateTexture2D)
            run.textures.push_back(*std::get<0>(
                Arguments<const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**>(arguments)));
        if (recording)
            run.frameCalls.push_back(MethodName(method));
        // The picture is taken at the third frame's Present, after that call has itself been added
        // to frameCalls. Setting inside around the capture keeps its own calls out of both lists.
        if (method == Method::Present && recording) {
            inside = true;
            run.picture = CapturePicture(doubles);
            inside = false;
        }
    };
    // The queue is found empty once before each frame.
    observer.onIdle = [&](int idle) { recording = idle == 3; };
    // Recording opens at idle 3 and shuts at idle 4, so frameCalls holds the third frame alone.
    // Closing at idle 4 still lets a fourth frame through, which is why ExpectCleanRun wants four
    // presents.
    observer.closeAtIdle = 4;
    run.result = RunProgram(observer);
    // The callback refers to run and to local flags, so it must not remain on the doubles, which
    // outlive this function.
    doubles.onCall = nullptr;
    run.resolves = doubles.Calls(Method::ResolveSubresource);
    run.presents = doubles.Calls(Method::Present);
    run.debugOutput = debugOutput.Bytes();
    // This is read once RunProgram has returned, when the program should have given up everything
    // it made; any count above zero is a reference it kept.
    run.referencesLeft = doubles.DeviceReferencesLeft();
    return run;
}

// The program on the real device as it is, to compare with.
ProgramRun Reference()
{
    // These doubles are destroyed before the function returns, and the tests call it before making
    // their own, so two sets never exist at once.
    D3DDoubles doubles;
    return RunThrough(doubles);
}

void ExpectSameTexture(const D3D11_TEXTURE2D_DESC& got, const D3D11_TEXTURE2D_DESC& wanted, size_t n)
{
    // Comparing raw bytes covers every field. It works because the description consists entirely
    // of four-byte members, with no padding whose contents could differ.
    EXPECT_EQ(std::memcmp(&got, &wanted, sizeof got), 0) << "texture " << n;
}

void ExpectCleanRun(const ProgramRun& run)
{
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.presents, 4);
    EXPECT_EQ(run.debugOutput, "");
    EXPECT_EQ(run.referencesLeft, 0u) << "everything made was released";
}

TEST(Level9Device, ShowsThePictureOfTheRealDeviceWithTheColourTargetARenderTargetAlone)
{
    const ProgramRun reference = Reference();
    D3DDoubles doubles;
    Level9Device level9(doubles);
    const ProgramRun run = RunThrough(doubles);

    ExpectCleanRun(run);
    // The streamed message is evaluated only when the check fails, so front() is never called on
    // an empty list.
    EXPECT_TRUE(level9.refused.empty()) << "refused: " << level9.refused.front();
    EXPECT_EQ(run.resolves, 4);
    // Without this, two runs that both captured nothing would compare as equal pictures.
    ASSERT_FALSE(run.picture.resolved.empty());
    EXPECT_EQ(run.picture.resolved, reference.picture.resolved) << "texel for texel";
    EXPECT_EQ(run.picture.backBuffer, reference.picture.backBuffer) << "pixel for pixel";
    EXPECT_EQ(run.frameCalls, reference.frameCalls);

    // The back buffer's depth, the four-sample colour and depth targets,
    // the resolve texture: as on the real device, but for the colour
    // target's binding.
    ASSERT_EQ(run.textures.size(), 4u);
    ASSERT_EQ(reference.textures.size(), 4u);
    EXPECT_EQ(run.textures[1].BindFlags, static_cast<UINT>(D3D11_BIND_RENDER_TARGET));
    // The binding is the one field allowed to differ. Putting the reference's value into a copy
    // lets the comparison that follows still cover all the others.
    D3D11_TEXTURE2D_DESC colour = run.textures[1];
    colour.BindFlags = reference.textures[1].BindFlags;
    ExpectSameTexture(colour, reference.textures[1], 1);
    for (size_t n : {0u, 2u, 3u})
        ExpectSameTexture(run.textures[n], reference.textures[n], n);
}

TEST(Level9Device, WithoutFourSampleDepthDrawsAndResolvesTheTriangleWithoutADepthView)
{
    const ProgramRun reference = Reference();
    D3DDoubles doubles;
    Level9Device level9(doubles);
    level9.fourSampleDepth = false;
    const ProgramRun run = RunThrough(doubles);

    ExpectCleanRun(run);
    // One refusal is expected, not none: the program does ask for the four-sample depth texture,
    // is turned down, and carries on with the colour target.
    const std::vector<std::string> refused = {"four samples of a format the device does not offer them for"};
    EXPECT_EQ(level9.refused, refused) << "the depth texture, and nothing else";
    EXPECT_EQ(run.resolves, 4);
    EXPECT_EQ(run.picture.resolved, reference.picture.resolved) << "one triangle needs no depth test";
    EXPECT_EQ(run.picture.backBuffer, reference.picture.backBuffer);
    // The same frame, less the triangle pass's depth clear: no view that
    // was not made is used.
    std::vector<std::string> withoutDepthClear = reference.frameCalls;
    const auto firstDepthClear = std::find(withoutDepthClear.begin(), withoutDepthClear.end(),
                                           MethodName(Method::ClearDepthStencilView));
    // Erasing at end() is undefined, so a missing clear has to stop the test here. Only the first
    // clear is removed; any later one in the frame, for another depth view, must still be made.
    ASSERT_NE(firstDepthClear, withoutDepthClear.end());
    withoutDepthClear.erase(firstDepthClear);
    EXPECT_EQ(run.frameCalls, withoutDepthClear);
}

TEST(Level9Device, WithoutFourSampleColourMakesNoFourSampleTargetAndResolvesNothing)
{
    // No reference run is made, because with no resolve there is no picture of the real device to
    // match. The checks are on what is asked for and how many calls are made.
    D3DDoubles doubles;
    Level9Device level9(doubles);
    level9.fourSampleColour = false;
    const ProgramRun run = RunThrough(doubles);

    ExpectCleanRun(run);
    // An empty list shows that the program asks about support first and does not attempt a
    // creation that would be refused.
    EXPECT_TRUE(level9.refused.empty()) << "refused: " << level9.refused.front();
    for (const D3D11_TEXTURE2D_DESC& texture : run.textures)
        EXPECT_EQ(texture.SampleDesc.Count, 1u) << "no four-sample texture is asked for";
    EXPECT_EQ(run.resolves, 0);
    EXPECT_EQ(std::count(run.frameCalls.begin(), run.frameCalls.end(), MethodName(Method::Draw)), 2)
        << "both passes still draw";
}

// Each rule broken by one call, made on the real device through the
// double: refused as Direct3D refuses it; the same call with the double
// out of the way is one the real device accepts, so the double alone
// applies the rule.
class Level9Refusals : public RealDevice {
protected:
    // A call of the case, with what it made or bound (null for nothing).
    struct Case {
        // This text must equal the matching rule's own text, since it is compared both with what
        // the double reports and with the table.
        const char* forbids;
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // all they need through the parameters. The caller owns the reference left in made.
        HRESULT (*call)(ID3D11Device* device, ID3D11DeviceContext* context, IUnknown** made);
    };

    static HRESULT Texture(ID3D11Device* device, D3D11_TEXTURE2D_DESC desc, IUnknown** made)
    {
        // Starting from null matters: after a refused creation, made receives null, which the test
        // reads as nothing having been created.
        ID3D11Texture2D* texture = nullptr;
        const HRESULT hr = device->CreateTexture2D(&desc, nullptr, &texture);
        *made = texture;
        return hr;
    }
    // Quality stays 0 from the zeroed description, and cases that need an ordinary texture set the
    // sample count back to 1 themselves.
    static D3D11_TEXTURE2D_DESC FourSamples(DXGI_FORMAT format, UINT bind)
    {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = 256;
        desc.Height = 256;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = format;
        desc.SampleDesc.Count = 4;
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags = bind;
        return desc;
    }
    static HRESULT Sampler(ID3D11Device* device, D3D11_FILTER filter, float minLod, float maxLod, IUnknown** made)
    {
        D3D11_SAMPLER_DESC desc = {};
        desc.Filter = filter;
        desc.AddressU = desc.AddressV = desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        desc.MaxAnisotropy = 1;
        desc.ComparisonFunc = D3D11_COMPARISON_LESS;
        desc.MinLOD = minLod;
        desc.MaxLOD = maxLod;
        ID3D11SamplerState* sampler = nullptr;
        const HRESULT hr = device->CreateSamplerState(&desc, &sampler);
        *made = sampler;
        return hr;
    }
};

TEST_F(Level9Refusals, OfEachForbiddenCallThatTheRealDeviceAccepts)
{
    const Case cases[] = {
        // The four-sample colour target as the program once asked for it
        // at every level: at 9_3 it is refused, and nothing is drawn.
        {"a shader-resource binding on a texture of more than one sample",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             return Texture(device,
                            FourSamples(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE),
                            made);
         }},
        {"a depth-stencil texture of more than one mip level",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             D3D11_TEXTURE2D_DESC desc = FourSamples(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
             // A multisampled texture may have only one mip level, so with four samples the real
             // device would refuse this too and the case would no longer isolate the double's
             // rule.
             desc.SampleDesc.Count = 1;
             desc.MipLevels = 2;
             return Texture(device, desc, made);
         }},
        {"four samples of a format the device does not offer them for",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             return Texture(device, FourSamples(DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL), made);
         }},
        {"a sampler whose MaxLOD is not D3D11_FLOAT32_MAX",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             return Sampler(device, D3D11_FILTER_MIN_MAG_MIP_POINT, 0.0f, 5.0f, made);
         }},
        {"a sampler with a fractional MinLOD",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             return Sampler(device, D3D11_FILTER_MIN_MAG_MIP_POINT, 0.5f, D3D11_FLOAT32_MAX, made);
         }},
        {"a comparison filter",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             return Sampler(device, D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT, 0.0f, D3D11_FLOAT32_MAX, made);
         }},
        {"a render-target view of anything but a 2D texture",
         [](ID3D11Device* device, ID3D11DeviceContext*, IUnknown** made) {
             D3D11_TEXTURE1D_DESC desc = {};
             desc.Width = 16;
             desc.MipLevels = 1;
             desc.ArraySize = 1;
             desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
             desc.Usage = D3D11_USAGE_DEFAULT;
             desc.BindFlags = D3D11_BIND_RENDER_TARGET;
             ID3D11Texture1D* texture = nullptr;
             // A failed preparation returns a code that is neither S_OK nor E_INVALIDARG, so it
             // cannot pass for a refusal or for success in the checks below.
             if (FAILED(device->CreateTexture1D(&desc, nullptr, &texture)))
                 return E_UNEXPECTED;
             ID3D11RenderTargetView* view = nullptr;
             const HRESULT hr = device->CreateRenderTargetView(texture, nullptr, &view);
             // The view keeps its own reference to the texture, so a view that was made stays
             // valid after this.
             texture->Release();
             *made = view;
             return hr;
         }},
        {"a shader resource bound to the vertex shader",
         [](ID3D11Device* device, ID3D11DeviceContext* context, IUnknown** made) {
             D3D11_TEXTURE2D_DESC desc = FourSamples(DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
             desc.SampleDesc.Count = 1;
             ID3D11Texture2D* texture = nullptr;
             ID3D11ShaderResourceView* view = nullptr;
             if (FAILED(device->CreateTexture2D(&desc, nullptr, &texture)))
                 return E_UNEXPECTED;
             device->CreateShaderResourceView(texture, nullptr, &view);
             texture->Release();
             context->VSSetShaderResources(0, 1, &view);
             if (view)
                 view->Release();
             ID3D11ShaderResourceView* bound = nullptr;
             // Binding returns no result, so the slot is read back: null means the binding was
             // refused. The reference obtained here becomes the one handed to the caller, and
             // ClearState then empties the slot for the cases that follow.
             context->VSGetShaderResources(0, 1, &bound);
             context->ClearState();
             *made = bound;
             return S_OK;
         }},
        {"a sampler bound to the vertex shader",
         [](ID3D11Device* device, ID3D11DeviceContext* context, IUnknown** made) {
             IUnknown* sampler = nullptr;
             Sampler(device, D3D11_FILTER_MIN_MAG_MIP_POINT, 0.0f, D3D11_FLOAT32_MAX, &sampler);
             // Sampler returns its object as IUnknown, and the downcast is valid because that
             // pointer came from an ID3D11SamplerState.
             ID3D11SamplerState* state = static_cast<ID3D11SamplerState*>(sampler);
             context->VSSetSamplers(0, 1, &state);
             if (state)
                 state->Release();
             ID3D11SamplerState* bound = nullptr;
             context->VSGetSamplers(0, 1, &bound);
             context->ClearState();
             *made = bound;
             return S_OK;
         }},
    };

    Level9Device level9(doubles);
    // The case asking for four-sample depth is forbidden only while this option is off.
    level9.fourSampleDepth = false;
    std::vector<std::string> covered;
    for (const Case& c : cases) {
        // The marker value is not null, so a case that never wrote to made fails the null check
        // instead of passing by accident. It is not a real object, hence the test for it before
        // Release.
        IUnknown* made = reinterpret_cast<IUnknown*>(1);
        // Clearing the list for each case lets the check demand exactly one refusal, by the rule
        // the case names; a call that broke two rules would fail it.
        level9.refused.clear();
        level9.enforced = true;
        const HRESULT refused = c.call(device, context, &made);
        EXPECT_EQ(level9.refused, std::vector<std::string>{c.forbids}) << c.forbids;
        EXPECT_EQ(made, nullptr) << c.forbids << ": nothing made or bound";
        if (made && made != reinterpret_cast<IUnknown*>(1))
            made->Release();
        // A binding reports nothing; a creation fails as Direct3D fails it.
        if (refused != S_OK) {
            EXPECT_EQ(refused, E_INVALIDARG) << c.forbids;
        }

        // The second half repeats the identical call with enforcement off. If the real device
        // refused it as well, the first half would prove nothing about the double.
        level9.enforced = false;
        made = nullptr;
        EXPECT_EQ(c.call(device, context, &made), S_OK) << c.forbids << " on the real device";
        EXPECT_NE(made, nullptr) << c.forbids << " on the real device";
        if (made)
            made->Release();
        covered.push_back(c.forbids);
    }
    std::vector<std::string> rules;
    for (const Level9Rule& rule : Level9Rules())
        rules.push_back(rule.forbids);
    // Comparing the whole lists makes a rule added to the table without a case fail here, as does
    // a case placed out of order.
    EXPECT_EQ(covered, rules) << "a case for every rule, in the table's order";
}

class SeveralQualityLevelsCase : public ::testing::TestWithParam<UINT> {};

TEST_P(SeveralQualityLevelsCase, GiveBothFourSampleTargetsTheHighestAndChangeNothingElse)
{
    const UINT levels = GetParam();
    const ProgramRun reference = Reference();
    D3DDoubles doubles;
    SeveralQualityLevels driver(doubles, levels);
    const ProgramRun run = RunThrough(doubles);

    ExpectCleanRun(run);
    // One entry is expected for each four-sample target, at the highest level: 8 levels must give
    // {7, 7}, and a single level {0, 0}.
    EXPECT_EQ(driver.askedQualities, (std::vector<UINT>{levels - 1, levels - 1}))
        << "the colour and depth targets alike";
    EXPECT_EQ(run.resolves, 4);
    EXPECT_EQ(run.picture.resolved, reference.picture.resolved);
    EXPECT_EQ(run.picture.backBuffer, reference.picture.backBuffer);
    EXPECT_EQ(run.frameCalls, reference.frameCalls);
    ASSERT_EQ(run.textures.size(), reference.textures.size());
    for (size_t n = 0; n < run.textures.size(); ++n) {
        D3D11_TEXTURE2D_DESC asked = run.textures[n];
        // Quality is the only permitted difference, and only on four-sample textures. With 8
        // levels, the 7 asked for is replaced by the reference's value before comparing, while a
        // changed quality on a single-sample texture would still be caught.
        if (asked.SampleDesc.Count == 4)
            asked.SampleDesc.Quality = reference.textures[n].SampleDesc.Quality;
        ExpectSameTexture(asked, reference.textures[n], n);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, SeveralQualityLevelsCase, ::testing::Values(1u, 2u, 8u),
                         [](const ::testing::TestParamInfo<UINT>& info) {
                             // The suffix must be unique for each parameter and made of letters,
                             // digits or underscores; 8 becomes "8Levels".
                             return std::to_string(info.param) + "Levels";
                         });

} // namespace
