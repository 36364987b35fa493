#include "passes/triangle_pass.h"

#include <cstdint>

#include "passes/render_pass.h"

namespace {

// Position in clip space; colour as one R8G8B8A8_UNORM word, red in the
// lowest byte and alpha in the highest.
struct ColorVertex {
    float x, y, z;
    uint32_t color;
};
static_assert(sizeof(ColorVertex) == 16, "ColorVertex is 16 bytes with no gaps");

// Clockwise on the target: top-left white, top-right magenta, bottom-middle
// green. The buffer holds a fourth, red vertex that is never drawn.
const ColorVertex triangleVertices[4] = {
    {-1.0f, 1.0f, 0.0f, 0xFFFFFFFF},
    {1.0f, 1.0f, 0.0f, 0xFFFF00FF},
    {0.0f, -1.0f, 0.0f, 0xFF00FF00},
    {0.5f, -0.5f, 0.0f, 0xFF0000FF},
};

const float triangleClearColor[4] = {0.25f, 0.25f, 0.25f, 0.0f};

const RenderPassSetup triangleSetup = {
    {0.0f, 0.0f, 256.0f, 256.0f, 0.0f, 1.0f}, // the four-sample target, whole
    "ps.cso",
    "vs.cso",
    "COLOR",
    DXGI_FORMAT_R8G8B8A8_UNORM,
    triangleVertices,
    sizeof triangleVertices,
};

} // namespace

void InitTrianglePass(ID3D11Device* device)
{
    InitRenderPass(device, trianglePass, triangleSetup);
}

void DrawTrianglePass(ID3D11DeviceContext* immediateContext)
{
    if (!immediateContext)
        return;
    BeginRenderPass(immediateContext, trianglePass, triangleClearColor, sizeof(ColorVertex));
    DrawRenderPass(immediateContext, trianglePass, 3);
}
