/*
 * Imitates other devices by installing a callback in D3DDoubles::intercept, which is given a
 * call's method and its packed arguments. Returning a result answers or refuses the call there,
 * and returning nothing lets it go on to the real device. Level9Device walks a rule table and
 * hands the arguments to the test of each rule for that method, which casts them back to the
 * method's own tuple. SeveralQualityLevels answers the quality query itself and swaps the
 * description of four-sample textures. Both set the same callback, so one of them at a time can
 * stand over a D3DDoubles, which must outlive it.
 */
#include "tests/support/other_devices.h"

#include <cmath>
#include <tuple>

namespace tessolv_test {
namespace {

using TextureArguments = std::tuple<const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Texture2D**>;
using SamplerArguments = std::tuple<const D3D11_SAMPLER_DESC*, ID3D11SamplerState**>;
using RenderTargetViewArguments =
    std::tuple<ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*, ID3D11RenderTargetView**>;
using ViewBindingArguments = std::tuple<UINT, UINT, ID3D11ShaderResourceView* const*>;
using SamplerBindingArguments = std::tuple<UINT, UINT, ID3D11SamplerState* const*>;

// A missing description reads as all zeros.
const D3D11_TEXTURE2D_DESC& Texture(const void* arguments)
{
    static const D3D11_TEXTURE2D_DESC none = {};
    const D3D11_TEXTURE2D_DESC* desc = std::get<0>(*static_cast<const TextureArguments*>(arguments));
    return desc ? *desc : none;
}

// With no description MaxLOD reads as 0, so the MaxLOD rule refuses such a call.
const D3D11_SAMPLER_DESC& Sampler(const void* arguments)
{
    static const D3D11_SAMPLER_DESC none = {};
    const D3D11_SAMPLER_DESC* desc = std::get<0>(*static_cast<const SamplerArguments*>(arguments));
    return desc ? *desc : none;
}

// Looks for a non-null pointer among the objects, so a call that only clears slots with nulls, or
// brings no array, breaks no rule. The start slot plays no part, as the rules using this hold for
// every slot.
template <class Arguments>
bool BindsAny(const void* arguments)
{
    const auto& [start, count, objects] = *static_cast<const Arguments*>(arguments);
    (void)start;
    for (UINT i = 0; objects && i < count; ++i)
        if (objects[i])
            return true;
    return false;
}

// Formats other than these two count as offered, which leaves the real device to decide about
// them.
bool Offers(const Level9Device& device, DXGI_FORMAT format)
{
    if (format == DXGI_FORMAT_D24_UNORM_S8_UINT)
        return device.fourSampleDepth;
    if (format == DXGI_FORMAT_R8G8B8A8_UNORM)
        return device.fourSampleColour;
    return true;
}

// Not among them: 10Level9 drivers run the level-9 form that Microsoft's
// compiler adds to a _level_9_x shader object (its "Aon9" chunk), and Wine's
// compiler, which builds the shader objects here, writes none; a rule for
// it would refuse every shader of this build (see the README).
const std::vector<Level9Rule> rules = {
    {Method::CreateTexture2D, "a shader-resource binding on a texture of more than one sample",
     "10Level9 ID3D11Device Methods, CreateTexture2D: \"When using D3D11_BIND_SHADER_RESOURCE, SampleDesc.Count "
     "must be 1.\"; Format support for feature level 9_3: no multisample load",
     [](const void* arguments, const Level9Device&) {
         const D3D11_TEXTURE2D_DESC& desc = Texture(arguments);
         // Both halves must hold: a texture of one sample may be a shader resource, and one of
         // four samples may be a plain render target.
         return (desc.BindFlags & D3D11_BIND_SHADER_RESOURCE) && desc.SampleDesc.Count > 1;
     }},
    {Method::CreateTexture2D, "a depth-stencil texture of more than one mip level",
     "10Level9 ID3D11Device Methods, CreateTexture2D: a depth-stencil texture has one mip level",
     [](const void* arguments, const Level9Device&) {
         const D3D11_TEXTURE2D_DESC& desc = Texture(arguments);
         // Tested against exactly 1 because a MipLevels of 0 asks Direct3D for the full mip chain.
         return (desc.BindFlags & D3D11_BIND_DEPTH_STENCIL) && desc.MipLevels != 1;
     }},
    {Method::CreateTexture2D, "four samples of a format the device does not offer them for",
     "Format support for feature level 9_3: four-sample render targets of R8G8B8A8_UNORM and "
     "D24_UNORM_S8_UINT are optional",
     [](const void* arguments, const Level9Device& device) {
         const D3D11_TEXTURE2D_DESC& desc = Texture(arguments);
         // With fourSampleDepth false, a D24_UNORM_S8_UINT texture is refused at a count of 4 and
         // passes this rule at a count of 1.
         return desc.SampleDesc.Count == 4 && !Offers(device, desc.Format);
     }},
    {Method::CreateSamplerState, "a sampler whose MaxLOD is not D3D11_FLOAT32_MAX",
     "10Level9 ID3D11Device Methods, CreateSamplerState: MaxLOD must be D3D11_FLOAT32_MAX",
     [](const void* arguments, const Level9Device&) { return Sampler(arguments).MaxLOD != D3D11_FLOAT32_MAX; }},
    {Method::CreateSamplerState, "a sampler with a fractional MinLOD",
     "10Level9 ID3D11Device Methods, CreateSamplerState: MinLOD is a whole number",
     [](const void* arguments, const Level9Device&) {
         const float minLod = Sampler(arguments).MinLOD;
         // A MinLOD of 0.5 has the floor 0 and breaks the rule, while 3 and -1 equal their floors
         // and pass.
         return minLod != std::floor(minLod);
     }},
    {Method::CreateSamplerState, "a comparison filter",
     "10Level9 ID3D11Device Methods, CreateSamplerState: no comparison filters",
     [](const void* arguments, const Level9Device&) {
         return (Sampler(arguments).Filter & 0x80) != 0; // D3D11_FILTER_COMPARISON_* set this bit
     }},
    {Method::CreateRenderTargetView, "a render-target view of anything but a 2D texture",
     "10Level9 ID3D11Device Methods, CreateRenderTargetView: render targets are 2D textures",
     [](const void* arguments, const Level9Device&) {
         ID3D11Resource* resource = std::get<0>(*static_cast<const RenderTargetViewArguments*>(arguments));
         // A null resource leaves the dimension unknown, so it is refused just as a buffer is.
         D3D11_RESOURCE_DIMENSION dimension = D3D11_RESOURCE_DIMENSION_UNKNOWN;
         if (resource)
             resource->GetType(&dimension);
         return dimension != D3D11_RESOURCE_DIMENSION_TEXTURE2D;
     }},
    {Method::VSSetShaderResources, "a shader resource bound to the vertex shader",
     "10Level9 ID3D11DeviceContext Methods, VSSetShaderResources: the vertex shader reads no resources",
     [](const void* arguments, const Level9Device&) { return BindsAny<ViewBindingArguments>(arguments); }},
    {Method::VSSetSamplers, "a sampler bound to the vertex shader",
     "10Level9 ID3D11DeviceContext Methods, VSSetSamplers: the vertex shader has no samplers",
     [](const void* arguments, const Level9Device&) { return BindsAny<SamplerBindingArguments>(arguments); }},
};

} // namespace

const std::vector<Level9Rule>& Level9Rules()
{
    return rules;
}

// The callback keeps a pointer to this object and reads its settings at each call, so a test may
// change them midway. The object has to stay in place until its destructor removes the callback.
Level9Device::Level9Device(D3DDoubles& doubles) : doubles_(doubles)
{
    doubles_.reportedFeatureLevel = D3D_FEATURE_LEVEL_9_3;
    doubles_.intercept = [this](Method method, void*, void* arguments) -> std::optional<HRESULT> {
        // Handled ahead of the enforced test, so a device without four samples of a format reports
        // no levels for it even while the rules are switched off. A null levels pointer is left to
        // the real device.
        if (method == Method::CheckMultisampleQualityLevels) {
            auto& [format, samples, levels] = MutableArguments<DXGI_FORMAT, UINT, UINT*>(arguments);
            if (samples == 4 && !Offers(*this, format) && levels) {
                *levels = 0;
                return S_OK;
            }
            return std::nullopt;
        }
        if (!enforced)
            return std::nullopt;
        for (const Level9Rule& rule : rules) {
            if (rule.method == method && rule.breaks(arguments, *this)) {
                // The first broken rule ends the search, so a call that breaks several adds one
                // entry, that of the rule standing earliest in the table.
                refused.push_back(rule.forbids);
                return E_INVALIDARG;
            }
        }
        return std::nullopt;
    };
}

Level9Device::~Level9Device()
{
    doubles_.intercept = nullptr;
    doubles_.reportedFeatureLevel = static_cast<D3D_FEATURE_LEVEL>(0);
}

SeveralQualityLevels::SeveralQualityLevels(D3DDoubles& doubles, UINT levels) : doubles_(doubles), levels_(levels)
{
    doubles_.intercept = [this](Method method, void*, void* arguments) -> std::optional<HRESULT> {
        if (method == Method::CheckMultisampleQualityLevels) {
            auto& [format, samples, offered] = MutableArguments<DXGI_FORMAT, UINT, UINT*>(arguments);
            (void)format;
            // Other sample counts go to the real device. With levels_ at 3 a query for four
            // samples answers 3, which makes 0 to 2 the valid qualities.
            if (samples != 4 || !offered)
                return std::nullopt;
            *offered = levels_;
            return S_OK;
        }
        if (method != Method::CreateTexture2D)
            return std::nullopt;
        // This is a reference into the packed arguments, so assigning to it below changes which
        // description the real call receives.
        auto& desc = std::get<0>(MutableArguments<const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                                  ID3D11Texture2D**>(arguments));
        if (!desc || desc->SampleDesc.Count != 4)
            return std::nullopt;
        // Noted before the range check, so refused qualities appear in the list too.
        askedQualities.push_back(desc->SampleDesc.Quality);
        if (desc->SampleDesc.Quality >= levels_)
            return E_INVALIDARG;
        // The call goes on with a description of the real device's one
        // quality, alive until the next call.
        made_ = *desc;
        // Only the copy is changed; the caller's description stays as it was passed.
        made_.SampleDesc.Quality = 0;
        desc = &made_;
        return std::nullopt;
    };
}

SeveralQualityLevels::~SeveralQualityLevels()
{
    // The callback uses this object and hands out a pointer to made_, so it must be gone before
    // they are.
    doubles_.intercept = nullptr;
}

} // namespace tessolv_test
