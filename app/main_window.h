#pragma once

#include <windows.h>

// The one top-level window. Class name and title are separate buffers that
// both read "Tessolv"; mainWindow stays null until CreateMainWindow succeeds
// and keeps the handle for the rest of the run.
extern wchar_t windowClassName[100];
extern wchar_t windowTitle[100];
extern HWND mainWindow;

// Fills the window class record and registers it; the result is not tested,
// a failure shows up as CreateMainWindow returning 0.
void RegisterMainWindowClass(HINSTANCE hInstance);

// Sizes the window so that its client area is 640 x 480, creates it and shows
// it in the given show mode. Returns 1 when the window exists, 0 when not.
int CreateMainWindow(HINSTANCE hInstance, int nCmdShow);

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
