#include "tests/support/device_fixture.h"

#include <cstring>

#include "app/main_window.h"
#include "gfx/device.h"
#include "passes/render_pass.h"

namespace tessolv_test {

void RealDevice::SetUp()
{
    RegisterMainWindowClass(GetModuleHandleW(nullptr));
    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE), 1);

    DXGI_SWAP_CHAIN_DESC desc = {};
    desc.BufferDesc.Width = 640;
    desc.BufferDesc.Height = 480;
    desc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    desc.BufferCount = 1;
    desc.OutputWindow = mainWindow;
    desc.Windowed = TRUE;
    const D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
    ASSERT_HRESULT_SUCCEEDED(D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level,
                                                           1, D3D11_SDK_VERSION, &desc, &swapChain, &device,
                                                           nullptr, &context));
}

void RealDevice::TearDown()
{
    if (context)
        context->ClearState();
    ReleaseRenderPasses();
    ReleaseAndClear(context);
    ReleaseAndClear(device);
    ReleaseAndClear(swapChain);
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u) << "an object of the device was left unreleased";
    if (IsWindow(mainWindow))
        DestroyWindow(mainWindow);
}

std::vector<uint8_t> ReadTexels(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Resource* resource)
{
    std::vector<uint8_t> texels;
    ID3D11Texture2D* texture = nullptr;
    if (FAILED(resource->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&texture))))
        return texels;
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    texture->Release();
    desc.SampleDesc.Count = 1;
    desc.SampleDesc.Quality = 0;
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D* staging = nullptr;
    if (FAILED(device->CreateTexture2D(&desc, nullptr, &staging)))
        return texels;
    context->CopyResource(staging, resource);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        texels.resize(desc.Width * desc.Height * 4);
        for (UINT row = 0; row < desc.Height; ++row)
            std::memcpy(&texels[row * desc.Width * 4], static_cast<const uint8_t*>(mapped.pData) + row * mapped.RowPitch,
                        desc.Width * 4);
        context->Unmap(staging, 0);
    }
    staging->Release();
    return texels;
}

std::vector<uint8_t> ReadBytes(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Buffer* buffer, UINT size)
{
    std::vector<uint8_t> bytes;
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer* staging = nullptr;
    if (FAILED(device->CreateBuffer(&desc, nullptr, &staging)))
        return bytes;
    context->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (SUCCEEDED(context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        bytes.assign(static_cast<const uint8_t*>(mapped.pData), static_cast<const uint8_t*>(mapped.pData) + size);
        context->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
}

} // namespace tessolv_test
