/*
 * Runs wWinMain with PeekMessageW redirected to a function that records each peek in the observer
 * and can report an empty queue by itself. RunProgram hands it the observer and the hook through
 * file-wide pointers, so runs cannot overlap.
 */
#include "tests/support/program.h"

#include "app/main_window.h"
#include "tests/support/platform_hooks.h"

namespace tessolv_test {
namespace {

PumpObserver* current;
ImportHook* peekHook;

BOOL WINAPI ObservedPeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT removal)
{
    PumpObserver& observer = *current;
    BOOL took = FALSE;
    // With emptyPeeksFirst at 2, the sizes 0 and 1 skip the platform and the third peek is the
    // first real one.
    if (static_cast<int>(observer.peeks.size()) >= observer.emptyPeeksFirst)
        took = peekHook->Original<decltype(PeekMessageW)>()(msg, window, first, last, removal);
    // msg is read only when a message was taken, as it may be unfilled otherwise.
    observer.peeks.push_back({window, first, last, removal, took, took ? msg->message : 0u, took ? msg->wParam : 0u});
    if (!took) {
        const int idle = ++observer.idles;
        if (observer.onIdle)
            observer.onIdle(idle);
        if (idle == observer.closeAtIdle)
            RequestClose(mainWindow);
    }
    return took;
}

} // namespace

int RunProgram(PumpObserver& observer, int nCmdShow)
{
    ImportHook hook("user32.dll", "PeekMessageW", reinterpret_cast<void*>(ObservedPeekMessageW));
    current = &observer;
    peekHook = &hook;
    int result = wWinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(L""), nCmdShow);
    peekHook = nullptr;
    current = nullptr;
    return result;
}

void RequestClose(HWND window)
{
    // Posted rather than sent, so the pump meets it in a later peek.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
}

} // namespace tessolv_test
