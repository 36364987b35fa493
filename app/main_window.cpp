#include "app/main_window.h"

wchar_t windowClassName[100] = L"Tessolv";
wchar_t windowTitle[100] = L"Tessolv";
HWND mainWindow = nullptr;

void RegisterMainWindowClass(HINSTANCE hInstance)
{
    WNDCLASSEXW windowClass;
    windowClass.cbSize = sizeof(WNDCLASSEXW);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = windowClassName;
    windowClass.hIconSm = nullptr;
    RegisterClassExW(&windowClass);
}

int CreateMainWindow(HINSTANCE hInstance, int nCmdShow)
{
    // The wanted client area, grown by the caption and borders of this
    // system to the rectangle of the whole window.
    RECT bounds = {0, 0, 640, 480};
    AdjustWindowRect(&bounds, WS_OVERLAPPEDWINDOW, FALSE);

    HWND window = CreateWindowExW(0, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0,
                                  bounds.right - bounds.left, bounds.bottom - bounds.top, nullptr, nullptr,
                                  hInstance, nullptr);
    if (!window)
        return 0;

    mainWindow = window;
    ShowWindow(window, nCmdShow);
    UpdateWindow(window);
    return 1;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        // Validate the update region and draw nothing: the window's contents
        // come only from the swap chain's presents.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}
