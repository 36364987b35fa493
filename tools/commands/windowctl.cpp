// Drives the program's window from outside, as a user would, for the run
// command and the end-to-end tests.
//
//   windowctl wait <class> <seconds>   wait until a visible window of the class exists
//   windowctl rect <class>             print "window X Y W H client X Y W H" in screen pixels
//   windowctl close <class>            send it a close request (the close box's SC_CLOSE)
//   windowctl minimise <class>         minimise it, as its minimise box does
//   windowctl restore <class>          restore it from minimised, as its taskbar button does
//   windowctl idle <class> <seconds>   wait until its program first waits for input with none
//                                      pending (Windows' input idle)
//   windowctl hold                     keep Wine's desktop open until this process is ended;
//                                      prints "holding" once it is open
//
// Exit code 0 on success, 1 when no such window appeared, 2 on bad usage.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

HWND FindVisibleWindow(const wchar_t* className)
{
    HWND window = FindWindowW(className, nullptr);
    return (window && IsWindowVisible(window)) ? window : nullptr;
}

// The bound a waiting command was given, 30 s when none.
DWORD Milliseconds(int argc, wchar_t** argv)
{
    double seconds = argc > 3 ? std::wcstod(argv[3], nullptr) : 30.0;
    return static_cast<DWORD>(seconds * 1000.0);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    // Wine's desktop process (explorer) is started by the first process that
    // needs it and inherits that process's output; it ends a moment after
    // the last process on the desktop does. The test harness holds it open
    // from here, so that no test starts it and no test's output stays open
    // for as long as other tests run. Wine returns the desktop window once
    // the desktop process has made it.
    if (argc == 2 && std::wcscmp(argv[1], L"hold") == 0) {
        if (!GetDesktopWindow())
            return 1;
        std::printf("holding\n");
        std::fflush(stdout);
        Sleep(INFINITE);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: windowctl wait|rect|close|minimise|restore|idle <class> [seconds] | hold\n");
        return 2;
    }
    const wchar_t* command = argv[1];
    const wchar_t* className = argv[2];

    if (std::wcscmp(command, L"wait") == 0) {
        ULONGLONG deadline = GetTickCount64() + Milliseconds(argc, argv);
        while (!FindVisibleWindow(className)) {
            if (GetTickCount64() > deadline)
                return 1;
            Sleep(50);
        }
        return 0;
    }

    HWND window = FindVisibleWindow(className);
    if (!window)
        return 1;

    if (std::wcscmp(command, L"rect") == 0) {
        RECT frame;
        RECT client;
        GetWindowRect(window, &frame);
        GetClientRect(window, &client);
        POINT origin = {0, 0};
        ClientToScreen(window, &origin);
        std::printf("window %ld %ld %ld %ld client %ld %ld %ld %ld\n", frame.left, frame.top,
                    frame.right - frame.left, frame.bottom - frame.top, origin.x, origin.y, client.right,
                    client.bottom);
        return 0;
    }
    if (std::wcscmp(command, L"close") == 0)
        return PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0) ? 0 : 1;
    // Both return once the window's own thread has handled the change.
    if (std::wcscmp(command, L"minimise") == 0) {
        ShowWindow(window, SW_MINIMIZE);
        return IsIconic(window) ? 0 : 1;
    }
    if (std::wcscmp(command, L"restore") == 0) {
        ShowWindow(window, SW_RESTORE);
        return IsIconic(window) ? 1 : 0;
    }

    // Wine marks a process input idle the first time one of its threads
    // waits on its message queue with no message pending; a PeekMessage that
    // finds none does not count. The program waits so only in its pump's
    // sleep while minimised: idle then means its own start-up calls are over
    // and the pump rests. The Direct3D implementation's own threads may
    // still be doing the work those calls gave them.
    if (std::wcscmp(command, L"idle") == 0) {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, processId);
        if (!process)
            return 1;
        DWORD waited = WaitForInputIdle(process, Milliseconds(argc, argv));
        CloseHandle(process);
        return waited == 0 ? 0 : 1;
    }

    std::fprintf(stderr, "windowctl: unknown command\n");
    return 2;
}
