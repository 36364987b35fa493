/*
 * Registers a window class whose messages all go to DefWindowProcW and opens one window of it,
 * returning null where creation fails.
 */
#include "tests/support/test_window.h"

namespace tessolv_test {

HWND CreateTestWindow()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass = {};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"TessolvTestWindow";
    // A second registration in the same process fails harmlessly.
    RegisterClassExW(&windowClass);

    // The adjusted rectangle's left and top turn negative as the frame is added around the client
    // area, so the outer size is the difference of the edges.
    RECT bounds = {0, 0, 640, 480};
    AdjustWindowRect(&bounds, WS_OVERLAPPEDWINDOW, FALSE);
    HWND window = CreateWindowExW(0, L"TessolvTestWindow", L"Tessolv test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                  bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr, instance,
                                  nullptr);
    if (window)
        ShowWindow(window, SW_SHOWNOACTIVATE);
    return window;
}

} // namespace tessolv_test
