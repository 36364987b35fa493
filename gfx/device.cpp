/*
 * Brings up the device, swap chain, back-buffer view and depth view in turn and binds the two
 * views. No failure returns early: every output is nulled before the call that fills it, and each
 * later step tests the pointers it needs, so a missing object only switches off what depends on
 * it. The depth part needs just the device and goes ahead even when the back buffer could not be
 * had. Both textures are held only until their views are made.
 */
#include "gfx/device.h"

#include "gfx/release.h"

// A const array at namespace scope would be private to this source; the extern declaration in the
// header included above is what lets other sources link to it.
const D3D_FEATURE_LEVEL featureLevels[featureLevelCount] = {
    D3D_FEATURE_LEVEL_11_0,
    D3D_FEATURE_LEVEL_10_0,
    D3D_FEATURE_LEVEL_9_3,
};

namespace {

// The three start-up diagnostics. The second is Shift_JIS (code page 932),
// "GetBuffer" followed by the Japanese for "failed": these bytes, not UTF-8.
const char deviceFailedMessage[] = "D3D11CreateDeviceAndSwapChain failed.\n";
const char getBufferFailedMessage[] = "GetBuffer\x82\xC5\x8E\xB8\x94\x73.\n";
const char backBufferViewFailedMessage[] = "CreateRenderTargetView [Backbuffer] failed.\n";

// Clearing the outputs on each call lets the retry without the debug layer start from nulls and
// the caller judge success by the pointers alone.
HRESULT CreateDeviceAndSwapChain(const DXGI_SWAP_CHAIN_DESC& swapChainDesc, UINT flags, ID3D11Device** device,
                                 ID3D11DeviceContext** immediateContext, IDXGISwapChain** swapChain)
{
    // Receives the level granted and is then dropped; code that needs it asks the device, as the
    // multisample set-up does with GetFeatureLevel.
    D3D_FEATURE_LEVEL featureLevel;
    *device = nullptr;
    *swapChain = nullptr;
    *immediateContext = nullptr;
    return D3D11CreateDeviceAndSwapChain(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, featureLevels,
                                         featureLevelCount, D3D11_SDK_VERSION, &swapChainDesc, swapChain, device,
                                         &featureLevel, immediateContext);
}

} // namespace

void InitDeviceAndBackBuffer(HWND outputWindow, ID3D11Device** device, ID3D11DeviceContext** immediateContext,
                             IDXGISwapChain** swapChain, ID3D11RenderTargetView** backBufferRTV,
                             ID3D11DepthStencilView** backBufferDSV)
{
    DXGI_SWAP_CHAIN_DESC swapChainDesc = {};
    swapChainDesc.BufferDesc.Width = 640;
    swapChainDesc.BufferDesc.Height = 480;
    swapChainDesc.BufferDesc.RefreshRate.Numerator = 60;
    swapChainDesc.BufferDesc.RefreshRate.Denominator = 1;
    swapChainDesc.BufferDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    swapChainDesc.BufferDesc.ScanlineOrdering = DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED;
    swapChainDesc.BufferDesc.Scaling = DXGI_MODE_SCALING_UNSPECIFIED;
    swapChainDesc.SampleDesc.Count = 1;
    swapChainDesc.SampleDesc.Quality = 0;
    swapChainDesc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    swapChainDesc.BufferCount = 1;
    swapChainDesc.OutputWindow = outputWindow;
    swapChainDesc.Windowed = TRUE;
    swapChainDesc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
    swapChainDesc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;

    HRESULT hr = CreateDeviceAndSwapChain(swapChainDesc, D3D11_CREATE_DEVICE_DEBUG, device, immediateContext,
                                          swapChain);
    // The debug layer is an optional Windows component; where it is not
    // installed the program runs without it rather than not at all. Windows
    // 8 and later report its absence as DXGI_ERROR_SDK_COMPONENT_MISSING,
    // Windows 7 without the SDK layers as E_FAIL.
    if (hr == DXGI_ERROR_SDK_COMPONENT_MISSING || hr == E_FAIL)
        hr = CreateDeviceAndSwapChain(swapChainDesc, 0, device, immediateContext, swapChain);
    // hr belongs to the last attempt made, so a first failure that the retry cured is not
    // reported.
    if (FAILED(hr))
        OutputDebugStringA(deviceFailedMessage);

    ID3D11Texture2D* backBuffer = nullptr;
    *backBufferRTV = nullptr;
    if (*swapChain) {
        hr = (*swapChain)->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&backBuffer));
        if (FAILED(hr))
            OutputDebugStringA(getBufferFailedMessage);
    }
    if (*device && backBuffer) {
        hr = (*device)->CreateRenderTargetView(backBuffer, nullptr, backBufferRTV);
        if (FAILED(hr))
            OutputDebugStringA(backBufferViewFailedMessage);
    }
    // The view keeps the buffer alive; no other reference to it is kept.
    ReleaseAndClear(backBuffer);

    D3D11_TEXTURE2D_DESC depthBufferDesc = {};
    // Size and sample count repeat those of the swap chain, because a depth view must match the
    // render target it is bound with.
    depthBufferDesc.Width = 640;
    depthBufferDesc.Height = 480;
    depthBufferDesc.MipLevels = 1;
    depthBufferDesc.ArraySize = 1;
    depthBufferDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    depthBufferDesc.SampleDesc.Count = 1;
    depthBufferDesc.SampleDesc.Quality = 0;
    depthBufferDesc.Usage = D3D11_USAGE_DEFAULT;
    depthBufferDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    depthBufferDesc.CPUAccessFlags = 0;
    depthBufferDesc.MiscFlags = 0;
    ID3D11Texture2D* depthBuffer = nullptr;
    if (*device)
        (*device)->CreateTexture2D(&depthBufferDesc, nullptr, &depthBuffer);

    D3D11_DEPTH_STENCIL_VIEW_DESC depthViewDesc = {};
    depthViewDesc.Format = depthBufferDesc.Format;
    depthViewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
    depthViewDesc.Texture2D.MipSlice = 0;
    *backBufferDSV = nullptr;
    if (*device && depthBuffer)
        (*device)->CreateDepthStencilView(depthBuffer, &depthViewDesc, backBufferDSV);
    ReleaseAndClear(depthBuffer);

    // backBufferRTV already points at one view pointer, so it serves as the array of one that the
    // call expects. Either view may be null here, which leaves its place unbound.
    if (*immediateContext)
        (*immediateContext)->OMSetRenderTargets(1, backBufferRTV, *backBufferDSV);
}
