#pragma once

#include <d3d11.h>
#include <dxgi.h>

// The feature levels the device is asked for, best first; the shader objects'
// profiles run at every one of them.
constexpr UINT featureLevelCount = 3;
extern const D3D_FEATURE_LEVEL featureLevels[featureLevelCount];

// Brings up Direct3D 11 for the output window: device, immediate context and
// a windowed 640 x 480 swap chain, the back buffer's render-target view, a
// 640 x 480 depth buffer with its view, both views bound to the output
// merger. Each object comes back with one reference the caller owns, or null
// when it could not be made; only the first three failures are reported, on
// the debugger output.
void InitDeviceAndBackBuffer(HWND outputWindow, ID3D11Device** device, ID3D11DeviceContext** immediateContext,
                             IDXGISwapChain** swapChain, ID3D11RenderTargetView** backBufferRTV,
                             ID3D11DepthStencilView** backBufferDSV);
