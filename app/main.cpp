// Process entry: start-up, the message pump with its frame loop, tear-down.
#include <windows.h>

#include <d3d11.h>
#include <dxgi.h>

#include "app/main_window.h"
#include "camera/camera_constants.h"
#include "gfx/device.h"
#include "gfx/multisample.h"
#include "gfx/release.h"
#include "passes/quad_pass.h"
#include "passes/render_pass.h"
#include "passes/triangle_pass.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow)
{
    MSG msg = {};

    RegisterMainWindowClass(hInstance);
    if (!CreateMainWindow(hInstance, nCmdShow))
        return 0;

    // Every device object but the pass records' own, each null until made.
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* immediateContext = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* backBufferRTV = nullptr;
    ID3D11DepthStencilView* backBufferDSV = nullptr;
    ID3D11Texture2D* msaaColorTexture = nullptr;
    ID3D11Texture2D* resolveTexture = nullptr;
    ID3D11ShaderResourceView* resolveSRV = nullptr;
    ID3D11SamplerState* pointSampler = nullptr;
    ID3D11Buffer* cameraBuffer = nullptr;

    InitDeviceAndBackBuffer(mainWindow, &device, &immediateContext, &swapChain, &backBufferRTV, &backBufferDSV);
    InitQuadPass(device);
    InitTrianglePass(device);
    HandOverBackBufferViews(backBufferRTV, backBufferDSV);
    InitMultisampleTargets(device, immediateContext, &trianglePass.renderTargetView, &trianglePass.depthStencilView,
                           &msaaColorTexture, &resolveTexture, &resolveSRV, &pointSampler);
    InitCameraBuffer(device, &cameraBuffer);

    // One message or one frame per iteration; messages come first. The
    // record keeps the last message taken (zeros before the first), so the
    // quit test after a rendered frame never ends the loop.
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else if (IsIconic(mainWindow)) {
            // Nothing of a minimised window can be seen, and Present then
            // returns at once without presenting, so nothing would pace the
            // frames: the implementation would queue them without bound.
            // The pump sleeps until the next message instead; restoring the
            // window is one. MWMO_INPUTAVAILABLE also wakes it for a message
            // that is queued but was already seen.
            MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        } else {
            DrawTrianglePass(immediateContext);
            ResolveMultisampleTarget(immediateContext, resolveTexture, msaaColorTexture);
            UpdateCameraConstants(immediateContext, cameraBuffer);
            DrawQuadPass(immediateContext, resolveSRV);
            if (swapChain)
                swapChain->Present(0, 0);
        }
        if (msg.message == WM_QUIT)
            break;
    }

    if (immediateContext)
        immediateContext->ClearState();
    ReleaseRenderPasses();
    ReleaseAndClear(cameraBuffer);
    ReleaseAndClear(msaaColorTexture);
    ReleaseAndClear(resolveSRV);
    ReleaseAndClear(resolveTexture);
    ReleaseAndClear(pointSampler);
    ReleaseAndClear(backBufferRTV);
    ReleaseAndClear(backBufferDSV);
    ReleaseAndClear(immediateContext);
    ReleaseAndClear(device);
    // Releasing a swap chain in full screen (Alt+Enter is allowed) is an
    // error on Windows; it goes back to windowed first.
    if (swapChain)
        swapChain->SetFullscreenState(FALSE, nullptr);
    ReleaseAndClear(swapChain);

    return static_cast<int>(msg.wParam);
}
