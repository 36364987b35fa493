/*
 * Reads rendered pixels back through the doubles and gives tests a real device with a 640 x 480
 * swap chain. SetUp creates the window and the device; TearDown unbinds, releases and then checks
 * that no reference is left. The two readers need a device creation that has succeeded, since they
 * use the doubles' swap chain and context directly.
 */
#include "tests/support/device_fixture.h"

#include "gfx/device.h"
#include "gfx/release.h"
#include "passes/render_pass.h"
#include "tests/support/test_window.h"

namespace tessolv_test {

std::vector<uint8_t> ReadBackBuffer(D3DDoubles& doubles)
{
    ID3D11Texture2D* backBuffer = nullptr;
    if (FAILED(doubles.SwapChain()->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer))))
        return {};
    std::vector<uint8_t> texels = ReadTexels(doubles.Device(), doubles.Context(), backBuffer);
    // GetBuffer added a reference; keeping it would show up in DeviceReferencesLeft.
    backBuffer->Release();
    return texels;
}

Picture CapturePicture(D3DDoubles& doubles)
{
    Picture picture;
    picture.backBuffer = ReadBackBuffer(doubles);
    ID3D11ShaderResourceView* shown = nullptr;
    doubles.Context()->PSGetShaderResources(0, 1, &shown);
    // With nothing bound to pixel-shader slot 0, resolved stays empty.
    if (shown) {
        ID3D11Resource* texture = nullptr;
        shown->GetResource(&texture);
        picture.resolved = ReadTexels(doubles.Device(), doubles.Context(), texture);
        texture->Release();
        shown->Release();
    }
    return picture;
}

void RealDevice::SetUp()
{
    window = CreateTestWindow();
    ASSERT_NE(window, nullptr);

    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = 640;
    desc.BufferDesc.Height = 480;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = window;
    desc.Windowed = TRUE;
    // The program's own levels, so the fixture gets what the program gets.
    ASSERT_HRESULT_SUCCEEDED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0,
                                                           featureLevels, featureLevelCount, D3D11_SDK_VERSION,
                                                           &desc, &swapChain, &device, nullptr, &context));
}

void RealDevice::TearDown()
{
    // Unbinds everything first, since the context's bindings keep objects alive after their owners
    // release them. GoogleTest runs TearDown even when an ASSERT ended SetUp, so the context may
    // be null.
    if (context)
        context->ClearState();
    ReleaseRenderPasses();
    ReleaseAndClear(context);
    ReleaseAndClear(device);
    ReleaseAndClear(swapChain);
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u) << "an object of the device was left unreleased";
    if (window)
        DestroyWindow(window);
}

} // namespace tessolv_test
