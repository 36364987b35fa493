// Draws the program's triangle pass, with the program's own code and shader
// objects, into a 256 x 256 target that holds one sample per pixel, and
// writes the picture as a binary PPM: what the same edges look like without
// multisampling, for the README's comparison. Run from build/bin.
//
//   single_sample <output.ppm>
#include <windows.h>

#include <d3d11.h>

#include <cstdio>
#include <vector>

#include "gfx/release.h"
#include "passes/render_pass.h"
#include "passes/triangle_pass.h"
#include "tools/shared/readback.h"

namespace {

bool WritePpm(const char* path, const std::vector<uint8_t>& rgba, int width, int height)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", width, height);
    for (size_t i = 0; i < rgba.size(); i += 4)
        std::fwrite(&rgba[i], 1, 3, file);
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: single_sample <output.ppm>\n");
        return 2;
    }
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                 nullptr, &context))) {
        std::fprintf(stderr, "no Direct3D 11 device\n");
        return 1;
    }

    InitTrianglePass(device);

    // The four-sample targets' descriptions with one sample.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 256;
    desc.Height = 256;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_RENDER_TARGET;
    ID3D11Texture2D* color = nullptr;
    device->CreateTexture2D(&desc, nullptr, &color);
    desc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* depth = nullptr;
    device->CreateTexture2D(&desc, nullptr, &depth);
    if (color)
        device->CreateRenderTargetView(color, nullptr, &trianglePass.renderTargetView);
    if (depth)
        device->CreateDepthStencilView(depth, nullptr, &trianglePass.depthStencilView);
    ReleaseAndClear(depth);

    DrawTrianglePass(context);

    bool written = false;
    if (color) {
        const std::vector<uint8_t> rgba = ReadTexels(device, context, color);
        written = !rgba.empty() && WritePpm(argv[1], rgba, 256, 256);
    }

    context->ClearState();
    ReleaseRenderPasses();
    ReleaseAndClear(color);
    ReleaseAndClear(context);
    ReleaseAndClear(device);
    return written ? 0 : 1;
}
