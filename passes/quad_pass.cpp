#include "passes/quad_pass.h"

#include "passes/render_pass.h"

namespace {

// Position in camera units (one unit is one back-buffer pixel, the origin its
// centre); texture coordinate with u to the right and v downward.
struct TexturedVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(TexturedVertex) == 20, "TexturedVertex is 20 bytes with no gaps");

// A four-vertex strip whose two triangles wind clockwise on screen, with the
// texture's top-left corner at the square's top left.
const TexturedVertex quadVertices[4] = {
    {-128.0f, 128.0f, 0.0f, 0.0f, 0.0f},
    {128.0f, 128.0f, 0.0f, 1.0f, 0.0f},
    {-128.0f, -128.0f, 0.0f, 0.0f, 1.0f},
    {128.0f, -128.0f, 0.0f, 1.0f, 1.0f},
};

const float quadClearColor[4] = {0.0f, 0.0f, 0.25f, 0.0f};

const RenderPassSetup quadSetup = {
    {0.0f, 0.0f, 640.0f, 480.0f, 0.0f, 1.0f}, // the back buffer, whole
    "ps_tex.cso",
    "vs_tex.cso",
    "TEXCOORD",
    DXGI_FORMAT_R32G32_FLOAT,
    quadVertices,
    sizeof quadVertices,
};

} // namespace

void InitQuadPass(ID3D11Device* device)
{
    InitRenderPass(device, quadPass, quadSetup);
}

void HandOverBackBufferViews(ID3D11RenderTargetView* backBufferRTV, ID3D11DepthStencilView* backBufferDSV)
{
    quadPass.renderTargetView = backBufferRTV;
    if (backBufferRTV)
        backBufferRTV->AddRef();
    quadPass.depthStencilView = backBufferDSV;
    if (backBufferDSV)
        backBufferDSV->AddRef();
}

void DrawQuadPass(ID3D11DeviceContext* immediateContext, ID3D11ShaderResourceView* shownView)
{
    if (!immediateContext)
        return;
    BeginRenderPass(immediateContext, quadPass, quadClearColor, sizeof(TexturedVertex));
    immediateContext->PSSetShaderResources(0, 1, &shownView);
    DrawRenderPass(immediateContext, quadPass, 4);
}
