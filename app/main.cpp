// Process entry: start-up, the message pump with its frame loop, tear-down.
#include <windows.h>

#include <cstring>

#include "app/main_window.h"

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int nCmdShow)
{
    MSG msg;
    std::memset(&msg, 0, sizeof msg);

    RegisterMainWindowClass(hInstance);
    if (!CreateMainWindow(hInstance, nCmdShow))
        return 0;

    // One message or one frame per iteration; messages come first. The
    // record keeps the last message taken (zeros before the first), so the
    // quit test after a rendered frame never ends the loop.
    for (;;) {
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            // A frame.
        }
        if (msg.message == WM_QUIT)
            break;
    }

    return static_cast<int>(msg.wParam);
}
