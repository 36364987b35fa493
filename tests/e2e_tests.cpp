// The built program, started from build/bin as a user starts it.
#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/platform.h"

namespace {

// Every program of the suite checks its platform before its cases run; this
// case does it alone, for the end-to-end test on the display to run first.
TEST(Platform, IsTheOneAskedFor)
{
    const tessolv_test::Platform platform = tessolv_test::RequestedPlatform();
    EXPECT_EQ(tessolv_test::CheckPlatform(platform), "") << platform.name;
}

// A visible top-level window of the class "Tessolv" owned by the process.
HWND WaitForWindow(DWORD processId, DWORD timeoutMs)
{
    ULONGLONG deadline = GetTickCount64() + timeoutMs;
    do {
        for (HWND window = FindWindowW(L"Tessolv", nullptr); window;
             window = FindWindowExW(nullptr, window, L"Tessolv", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == processId && IsWindowVisible(window))
                return window;
        }
        Sleep(50);
    } while (GetTickCount64() < deadline);
    return nullptr;
}

TEST(Program, OpensItsWindowAndExitsWithZeroAfterACloseRequest)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    wchar_t commandLine[] = L"tessolv.exe";
    ASSERT_TRUE(CreateProcessW(L"tessolv.exe", commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process))
        << "run from build/bin";

    HWND window = WaitForWindow(process.dwProcessId, 30000);
    EXPECT_NE(window, nullptr);
    if (window) {
        wchar_t title[64] = {};
        GetWindowTextW(window, title, 64);
        EXPECT_STREQ(title, L"Tessolv");
        Sleep(500);
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        TerminateProcess(process.hProcess, 99);
    }

    ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(process.hProcess, &code);
    EXPECT_EQ(code, 0u);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

} // namespace
