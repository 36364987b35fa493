// The four-sample target, its resolve and the triangle pass, on the real
// device: descriptions, references, and the resolved picture itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "gfx/release.h"
#include "gfx/multisample.h"
#include "passes/render_pass.h"
#include "passes/triangle_pass.h"
#include "tests/support/device_fixture.h"
#include "tests/support/platform.h"
#include "tests/support/platform_hooks.h"

using namespace tessolv_test;

namespace {

// The byte channels are widened to int, so differences between them can be negative and a failed
// check prints a number, not a character.
struct Texel {
    int r, g, b, a;
};

// The fixture holds the four objects that InitMultisampleTargets hands back through pointers; the
// two target views go into trianglePass instead.
class MultisampleTargets : public RealDevice {
protected:
    // Each test calls this itself rather than having it run in SetUp, because some must first
    // install a call recorder or an induced failure on the doubles.
    void Init()
    {
        InitTrianglePass(device);
        InitMultisampleTargets(device, context, &trianglePass.renderTargetView, &trianglePass.depthStencilView,
                               &msaaColorTexture, &resolveTexture, &resolveSRV, &pointSampler);
    }
    void TearDown() override
    {
        ReleaseAndClear(msaaColorTexture);
        ReleaseAndClear(resolveSRV);
        ReleaseAndClear(resolveTexture);
        ReleaseAndClear(pointSampler);
        // This override replaces the base's teardown, which would not run at all without this
        // call; it comes last, once the fixture's own objects have been let go.
        RealDevice::TearDown();
    }
    // One frame's triangle pass and resolve, then the resolved texels.
    std::vector<uint8_t> DrawAndResolve()
    {
        // Drawing must come first: the resolve takes the samples as they stand at that moment, and
        // the texels read back are the resolve texture's, not the four-sample one's.
        DrawTrianglePass(context);
        ResolveMultisampleTarget(context, resolveTexture, msaaColorTexture);
        return ReadTexture(resolveTexture);
    }
    static Texel At(const std::vector<uint8_t>& texels, int x, int y)
    {
        // Rows are 256 texels of four bytes with no padding between them, so x and y must each lie
        // in 0 to 255. For example, (3, 250) starts at byte (250 * 256 + 3) * 4 = 256012.
        const uint8_t* t = &texels[(y * 256 + x) * 4];
        return {t[0], t[1], t[2], t[3]};
    }

    ID3D11Texture2D* msaaColorTexture = nullptr;
    ID3D11Texture2D* resolveTexture = nullptr;
    ID3D11ShaderResourceView* resolveSRV = nullptr;
    ID3D11SamplerState* pointSampler = nullptr;
};

// The resource must be a non-null 2D texture. QueryInterface adds a reference, which is given back
// before returning, so the caller's reference counts stay as they were.
D3D11_TEXTURE2D_DESC DescOf(ID3D11Resource* resource)
{
    ID3D11Texture2D* texture = nullptr;
    resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture));
    D3D11_TEXTURE2D_DESC desc = {};
    texture->GetDesc(&desc);
    texture->Release();
    return desc;
}

// The size, single mip level, single slice, default usage and absent CPU access are common to
// every texture checked here; the parameters carry what differs. EXPECT rather than ASSERT lets
// one run report every field that is wrong.
void ExpectTexture(const D3D11_TEXTURE2D_DESC& desc, DXGI_FORMAT format, UINT samples, UINT quality, UINT bind)
{
    EXPECT_EQ(desc.Width, 256u);
    EXPECT_EQ(desc.Height, 256u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.ArraySize, 1u);
    EXPECT_EQ(desc.Format, format);
    EXPECT_EQ(desc.SampleDesc.Count, samples);
    EXPECT_EQ(desc.SampleDesc.Quality, quality);
    EXPECT_EQ(desc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(desc.BindFlags, bind);
    EXPECT_EQ(desc.CPUAccessFlags, 0u);
    EXPECT_EQ(desc.MiscFlags, 0u);
}

TEST_F(MultisampleTargets, AreMadeAsDescribedWithTheirViewsInTheTrianglePass)
{
    UINT levels = 0;
    device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels);
    ASSERT_GE(levels, 1u) << "the device offers four samples";
    // The count is taken after the test's own query above, so the later check measures only what
    // Init asks: exactly one more.
    const int queriesBefore = doubles.Calls(Method::CheckMultisampleQualityLevels);
    // The descriptions as the program hands them over, before the platform
    // stores them in its own way.
    std::vector<D3D11_TEXTURE2D_DESC> textureDescs;
    D3D11_SAMPLER_DESC sampler = {};
    // Each description is copied during the call, since the pointer need not outlive it. The type
    // list given to Arguments must match the parameters of the method being recorded, because the
    // arguments arrive as an untyped pointer; element 0 is the description.
    doubles.onCall = [&](Method method, void*, const void* arguments) {
        if (method == Method::CreateTexture2D)
            textureDescs.push_back(*std::get<0>(Arguments<const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
                                                          ID3D11Texture2D**>(arguments)));
        if (method == Method::CreateSamplerState)
            sampler = *std::get<0>(Arguments<const D3D11_SAMPLER_DESC*, ID3D11SamplerState**>(arguments));
    };
    Init();
    // The callback refers to local variables, so it is removed before an ASSERT below can leave
    // the test early and let them go out of scope.
    doubles.onCall = nullptr;
    EXPECT_EQ(doubles.Calls(Method::CheckMultisampleQualityLevels), queriesBefore + 1);

    ASSERT_NE(msaaColorTexture, nullptr);
    ASSERT_NE(trianglePass.renderTargetView, nullptr);
    ASSERT_NE(trianglePass.depthStencilView, nullptr);
    ASSERT_NE(resolveTexture, nullptr);
    ASSERT_NE(resolveSRV, nullptr);
    ASSERT_NE(pointSampler, nullptr);

    // Creation order gives the indices used below: 0 is the four-sample colour, 1 its depth, 2 the
    // resolve texture. The ASSERT stops the test before a missing entry could be indexed.
    ASSERT_EQ(textureDescs.size(), 3u);
    // Below feature level 10_0 a four-sample texture cannot be a shader
    // resource.
    const UINT colourBinding = RequestedPlatform().featureLevel >= D3D_FEATURE_LEVEL_10_0
                                   ? D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE
                                   : D3D11_BIND_RENDER_TARGET;
    // Quality levels count from zero, so the highest is one less than the number offered: a device
    // reporting a single level must be asked for quality 0.
    ExpectTexture(textureDescs[0], DXGI_FORMAT_R8G8B8A8_UNORM, 4, levels - 1, colourBinding);
    ExpectTexture(textureDescs[1], DXGI_FORMAT_D24_UNORM_S8_UINT, 4, levels - 1, D3D11_BIND_DEPTH_STENCIL);
    ExpectTexture(textureDescs[2], DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, D3D11_BIND_SHADER_RESOURCE);
    EXPECT_EQ(DescOf(msaaColorTexture).SampleDesc.Count, 4u);
    EXPECT_EQ(DescOf(resolveTexture).SampleDesc.Count, 1u);

    // Views with no description: whole textures in their own formats, the
    // two on four-sample textures multisample views.
    D3D11_RENDER_TARGET_VIEW_DESC rtv;
    trianglePass.renderTargetView->GetDesc(&rtv);
    EXPECT_EQ(rtv.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2DMS);
    ID3D11Resource* viewed = nullptr;
    trianglePass.renderTargetView->GetResource(&viewed);
    EXPECT_EQ(viewed, static_cast<ID3D11Resource*>(msaaColorTexture));
    viewed->Release();

    D3D11_DEPTH_STENCIL_VIEW_DESC dsv;
    trianglePass.depthStencilView->GetDesc(&dsv);
    EXPECT_EQ(dsv.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(dsv.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2DMS);
    // The depth texture is not among the pointers Init fills in, so the view is the way to reach
    // it. As with the other views, GetResource adds a reference that has to be released.
    trianglePass.depthStencilView->GetResource(&viewed);
    EXPECT_EQ(DescOf(viewed).Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
    viewed->Release();
    EXPECT_EQ(RefCount(trianglePass.depthStencilView), 1u);
    EXPECT_EQ(RefCount(trianglePass.renderTargetView), 1u);

    D3D11_SHADER_RESOURCE_VIEW_DESC srv;
    resolveSRV->GetDesc(&srv);
    EXPECT_EQ(srv.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(srv.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D);
    resolveSRV->GetResource(&viewed);
    EXPECT_EQ(viewed, static_cast<ID3D11Resource*>(resolveTexture));
    viewed->Release();
    // The four-sample colour texture carries the shader-resource flag, but
    // the only shader-resource view made is the resolve texture's.
    EXPECT_EQ(doubles.Calls(Method::CreateShaderResourceView), 1);

    EXPECT_EQ(sampler.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
    EXPECT_EQ(sampler.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.AddressV, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.AddressW, D3D11_TEXTURE_ADDRESS_CLAMP);
    EXPECT_EQ(sampler.MipLODBias, 0.0f);
    EXPECT_EQ(sampler.MaxAnisotropy, 1u);
    EXPECT_EQ(sampler.ComparisonFunc, D3D11_COMPARISON_NEVER);
    for (float border : sampler.BorderColor)
        EXPECT_EQ(border, 0.0f);
    EXPECT_EQ(sampler.MinLOD, 0.0f);
    EXPECT_EQ(sampler.MaxLOD, D3D11_FLOAT32_MAX);

    ID3D11SamplerState* bound = nullptr;
    // PSGetSamplers adds a reference to whatever it returns and gives null for an empty slot,
    // hence the guarded Release below.
    context->PSGetSamplers(0, 1, &bound);
    EXPECT_EQ(bound, pointSampler);
    if (bound)
        bound->Release();
    EXPECT_EQ(doubles.Calls(Method::PSSetSamplers), 1);
}

TEST_F(MultisampleTargets, ResolveShowsTheTriangleAntiAliasedOnTheClearGrey)
{
    Init();
    const std::vector<uint8_t> texels = DrawAndResolve();
    ASSERT_EQ(texels.size(), 256u * 256u * 4u);

    // Well away from the triangle: the clear colour with alpha 0.
    for (auto [x, y] : {std::pair{3, 250}, {252, 250}, {40, 200}, {215, 200}, {0, 255}, {255, 255}}) {
        // These points are far outside the slanted edges. At row 200 the triangle spans x = 100.25
        // to 155.75, leaving 40 and 215 well clear; at row 250 it spans only 125.25 to 130.75.
        Texel t = At(texels, x, y);
        EXPECT_EQ(t.r, 64) << x << "," << y;
        EXPECT_EQ(t.g, 64);
        EXPECT_EQ(t.b, 64);
        EXPECT_EQ(t.a, 0);
    }

    // Inside, the interpolation of white (top left), magenta (top right)
    // and green (bottom middle) at the texel's centre.
    const double corners[3][2] = {{0, 0}, {256, 0}, {128, 256}};
    // Row i here belongs to row i of corners, and to weight wi below; reordering one table without
    // the other would break the expected colours.
    const double colours[3][3] = {{255, 255, 255}, {255, 0, 255}, {0, 255, 0}};
    int interior = 0;
    for (int y = 4; y < 240; y += 7) {
        for (int x = 4; x < 252; x += 5) {
            const double px = x + 0.5, py = y + 0.5;
            // Barycentric weights of the texel centre.
            const double area = (corners[1][0] - corners[0][0]) * (corners[2][1] - corners[0][1]) -
                                (corners[2][0] - corners[0][0]) * (corners[1][1] - corners[0][1]);
            // Each weight is a signed sub-triangle area over the whole. At texel (129, 130) the
            // centre is (129.5, 130.5) and area is 65536, so w1 = 0.251, w2 = 0.510 and w0 =
            // 0.239, which gives an expected colour of (125, 191, 125).
            double w1 = ((px - corners[0][0]) * (corners[2][1] - corners[0][1]) -
                         (corners[2][0] - corners[0][0]) * (py - corners[0][1])) / area;
            double w2 = ((corners[1][0] - corners[0][0]) * (py - corners[0][1]) -
                         (px - corners[0][0]) * (corners[1][1] - corners[0][1])) / area;
            double w0 = 1 - w1 - w2;
            // Only texels whose whole square lies inside.
            const double margin = 1.5 / 256.0 * 2.0;
            // The margin is 3/256, about 0.0117. Each weight changes by 1/256 per texel across its
            // edge, sideways for the slanted ones and downwards for the top, so this drops centres
            // within three texels of an edge, where coverage could be partial.
            if (w0 < margin || w1 < margin || w2 < margin)
                continue;
            Texel t = At(texels, x, y);
            const int expected[3] = {
                static_cast<int>(std::lround(w0 * colours[0][0] + w1 * colours[1][0] + w2 * colours[2][0])),
                static_cast<int>(std::lround(w0 * colours[0][1] + w1 * colours[1][1] + w2 * colours[2][1])),
                static_cast<int>(std::lround(w0 * colours[0][2] + w1 * colours[1][2] + w2 * colours[2][2]))};
            EXPECT_NEAR(t.r, expected[0], 2) << x << "," << y;
            EXPECT_NEAR(t.g, expected[1], 2) << x << "," << y;
            EXPECT_NEAR(t.b, expected[2], 2) << x << "," << y;
            EXPECT_EQ(t.a, 255) << x << "," << y;
            ++interior;
        }
    }
    // The grid has 34 rows of 50 points, many of them outside the triangle. This bound keeps the
    // loop from passing merely because it skipped everything.
    EXPECT_GT(interior, 500);

    // Near the corners, their own colours.
    auto expectNear = [&](int x, int y, int r, int g, int b) {
        Texel t = At(texels, x, y);
        EXPECT_NEAR(t.r, r, 12) << x << "," << y;
        EXPECT_NEAR(t.g, g, 12) << x << "," << y;
        EXPECT_NEAR(t.b, b, 12) << x << "," << y;
    };
    expectNear(4, 1, 255, 255, 255);
    expectNear(251, 1, 255, 0, 255);
    // The tolerance of 12 is needed because these texels are near the corners, not on them. Here
    // the green corner's weight is 250.5 / 256, about 0.979, so red and blue come to about 5
    // rather than 0.
    expectNear(128, 250, 0, 255, 0);

    // Along both slanted edges, every row has texels that are only partly
    // covered: their alpha is the share of the four samples inside, strictly
    // between the clear's 0 and the triangle's 255, and all three shares
    // (one, two and three of four) occur.
    std::set<int> partialAlphas;
    for (int y = 2; y < 250; ++y) {
        // The left edge runs from (0, 0) to (128, 256), so it moves half a texel per row, and the
        // right edge mirrors it. Row 100 gives 50.25 and 205.75, and the loop below then looks at
        // texels 49 to 51 and 204 to 206.
        const double edges[2] = {(y + 0.5) / 2.0, 256.0 - (y + 0.5) / 2.0};
        for (double edge : edges) {
            bool partial = false;
            for (int x = static_cast<int>(edge) - 1; x <= static_cast<int>(edge) + 1; ++x) {
                Texel t = At(texels, x, y);
                if (t.a > 0 && t.a < 255) {
                    partial = true;
                    // Adding 32 before dividing by 64 rounds alpha to a number of covered samples:
                    // 64 gives 1, 128 gives 2 and 191 gives 3.
                    partialAlphas.insert((t.a + 32) / 64);
                    // The colour too lies between the grey and the triangle's.
                    EXPECT_TRUE(t.r != 64 || t.g != 64 || t.b != 64) << x << "," << y;
                }
            }
            EXPECT_TRUE(partial) << "row " << y << ", edge at " << edge;
        }
    }
    EXPECT_EQ(partialAlphas, (std::set<int>{1, 2, 3}));

    // No trace of the fourth, red vertex: every colour the three drawn
    // corners and the grey can mix has as much blue as red.
    int reddish = 0;
    // White and magenta have red and blue both at 255, green has both at 0 and the grey has both
    // at 64, so any mixture keeps them equal. A difference of 1 is allowed for rounding.
    for (size_t i = 0; i < texels.size(); i += 4)
        reddish += std::abs(texels[i] - texels[i + 2]) > 1 ? 1 : 0;
    EXPECT_EQ(reddish, 0);
}

TEST_F(MultisampleTargets, TheFirstFrameWithoutACameraBufferLooksLikeALaterOneWithIt)
{
    Init();
    const std::vector<uint8_t> first = DrawAndResolve();
    // A later frame finds the previous frame's camera buffer in slot 0.
    D3D11_BUFFER_DESC desc = {};
    // The buffer is created without initial data, so the comparison below also requires that the
    // picture not depend on what it contains.
    desc.ByteWidth = 1024;
    desc.Usage = D3D11_USAGE_DYNAMIC;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    ID3D11Buffer* buffer = nullptr;
    ASSERT_HRESULT_SUCCEEDED(device->CreateBuffer(&desc, nullptr, &buffer));
    context->VSSetConstantBuffers(0, 1, &buffer);
    const std::vector<uint8_t> later = DrawAndResolve();
    // The context keeps its own reference to a bound buffer, so this gives up only the test's.
    buffer->Release();
    EXPECT_EQ(first, later);
}

TEST_F(MultisampleTargets, ADeviceWithNoQualityLevelGetsNoFourSampleTexturesAndNoResolve)
{
    // The query is failed with a result of S_OK, so the return code alone does not reveal that
    // four samples are unavailable.
    doubles.Fail(Method::CheckMultisampleQualityLevels, 1, S_OK);
    Init();
    EXPECT_EQ(msaaColorTexture, nullptr);
    EXPECT_EQ(trianglePass.renderTargetView, nullptr);
    EXPECT_EQ(trianglePass.depthStencilView, nullptr);
    EXPECT_EQ(doubles.Calls(Method::CreateTexture2D), 1) << "only the resolve texture";
    ASSERT_NE(resolveTexture, nullptr);
    ExpectTexture(DescOf(resolveTexture), DXGI_FORMAT_R8G8B8A8_UNORM, 1, 0, D3D11_BIND_SHADER_RESOURCE);
    EXPECT_NE(resolveSRV, nullptr);
    EXPECT_NE(pointSampler, nullptr);

    DrawTrianglePass(context);
    // msaaColorTexture is null here, and the count of zero below shows that no resolve reaches the
    // context in that case.
    ResolveMultisampleTarget(context, resolveTexture, msaaColorTexture);
    EXPECT_EQ(doubles.Calls(Method::ResolveSubresource), 0);
    EXPECT_EQ(doubles.Calls(Method::Draw), 1) << "the pass still draws with what it has";
}

} // namespace
