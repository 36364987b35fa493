#pragma once
// Runs the program's own entry function inside a test, with its pump
// observed: every PeekMessageW the pump makes is recorded, and a callback
// runs each time the queue was found empty, just before that frame.
#include <windows.h>

#include <functional>
#include <vector>

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nCmdShow);

namespace tessolv_test {

struct PeekRecord {
    HWND window;
    UINT first;
    UINT last;
    UINT removal;
    BOOL took;
    UINT message;
    WPARAM wParam;
};

struct PumpObserver {
    std::vector<PeekRecord> peeks;
    // Empty peeks so far.
    int idles = 0;
    // Called with the count of empty peeks so far (1 for the first).
    std::function<void(int idle)> onIdle;
    // The first this many peeks report an empty queue without asking the
    // platform, as if no message had arrived yet.
    int emptyPeeksFirst = 0;
    // The empty peek, counted from 1, after whose callback the main window
    // is asked to close; 0 for never.
    int closeAtIdle = 0;
};

// wWinMain(this module, null, L"", nCmdShow) under the observer.
int RunProgram(PumpObserver& observer, int nCmdShow = SW_SHOWNORMAL);

// Asks the window to close the way its close box does.
void RequestClose(HWND window);

} // namespace tessolv_test
