// The application shell on the real platform: window class and window, the
// window procedure, the pump and the entry function's result.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "tests/support/d3d_doubles.h"
#include "tests/support/program.h"

using namespace tessolv_test;

namespace {

HINSTANCE ThisModule()
{
    return GetModuleHandleW(nullptr);
}

// The buffer starts zeroed, so a failed read gives an empty string; a title longer than 255
// characters comes back cut.
std::wstring WindowText(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

// The window's properties can only be read while the loop runs, so those checks sit in the idle
// callback, and the ones after RunProgram cover what is left once the window has closed. A failed
// ASSERT in the lambda leaves the lambda alone, not the test.
TEST(MainWindow, OpensWithTheClassTitleStyleAndClientAreaGiven)
{
    PumpObserver observer;
    observer.onIdle = [](int idle) {
        if (idle != 1)
            return;
        WNDCLASSEXW windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        ASSERT_TRUE(GetClassInfoExW(ThisModule(), L"Tessolv", &windowClass));
        EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
        EXPECT_EQ(windowClass.lpfnWndProc, &MainWindowProc);
        EXPECT_EQ(windowClass.cbClsExtra, 0);
        EXPECT_EQ(windowClass.cbWndExtra, 0);
        EXPECT_EQ(windowClass.hCursor, LoadCursorW(nullptr, IDC_ARROW));
        // A class background may be a system colour index plus one in place of a brush handle; the
        // one added keeps colour 0 distinct from a null brush.
        EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        EXPECT_EQ(windowClass.lpszMenuName, nullptr);

        // Other test processes may have windows of the same class open, so
        // the window is identified by its thread, not searched for.
        HWND window = mainWindow;
        ASSERT_TRUE(IsWindow(window));
        EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
        wchar_t className[64] = {};
        GetClassNameW(window, className, 64);
        EXPECT_STREQ(className, L"Tessolv");
        EXPECT_EQ(WindowText(window), L"Tessolv");
        EXPECT_TRUE(IsWindowVisible(window));
        LONG style = GetWindowLongW(window, GWL_STYLE);
        // The constant is several style bits together. Masking first demands all of them and
        // ignores others that are set as well, such as WS_VISIBLE.
        EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
        EXPECT_EQ(GetMenu(window), nullptr);

        // The client area is exact whatever the frame adds around it.
        RECT client;
        RECT frame;
        GetClientRect(window, &client);
        GetWindowRect(window, &frame);
        EXPECT_EQ(client.right - client.left, 640);
        EXPECT_EQ(client.bottom - client.top, 480);
        EXPECT_GT(frame.right - frame.left, 640);
        EXPECT_GT(frame.bottom - frame.top, 480);
    };
    observer.closeAtIdle = 1;

    EXPECT_EQ(RunProgram(observer), 0);
    EXPECT_FALSE(IsWindow(mainWindow)) << "the close request destroys the window";
    // Guards the calls to back() below, which are undefined on an empty vector.
    ASSERT_FALSE(observer.peeks.empty());
    EXPECT_EQ(observer.peeks.back().message, static_cast<UINT>(WM_QUIT)) << "the loop ends with the quit message";
    EXPECT_EQ(observer.peeks.back().wParam, 0u);
}

TEST(MainWindow, IsFirstShownInTheProcessShowMode)
{
    PumpObserver observer;
    bool minimised = false;
    observer.onIdle = [&](int idle) {
        // Sampled during the run, because the window no longer exists by the time RunProgram
        // returns.
        if (idle == 1)
            minimised = IsIconic(mainWindow);
    };
    observer.closeAtIdle = 1;
    EXPECT_EQ(RunProgram(observer, SW_SHOWMINIMIZED), 0);
    EXPECT_TRUE(minimised);
}

// Refuses every window creation on this thread.
LRESULT CALLBACK RefuseWindows(int code, WPARAM wParam, LPARAM lParam)
{
    // A non-zero answer to this hook code makes Windows abandon the creation, so CreateWindowEx
    // returns null to its caller.
    if (code == HCBT_CREATEWND)
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The hook is tied to this thread and lives in this process, so it needs no module handle. It
// comes off before the checks, since left in place it would also refuse the windows of later tests
// on the thread.
TEST(MainWindow, WhenItCannotBeCreatedTheResultIsZeroAndNothingRuns)
{
    D3DDoubles doubles;
    HHOOK hook = SetWindowsHookExW(WH_CBT, RefuseWindows, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    PumpObserver observer;
    int result = RunProgram(observer);
    UnhookWindowsHookEx(hook);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(mainWindow, nullptr);
    EXPECT_TRUE(doubles.creations.empty()) << "no Direct3D call of any kind";
    EXPECT_TRUE(observer.peeks.empty()) << "the pump is never entered";
}

// Gives each test a real window but no running pump. Tests call MainWindowProc directly, and
// whatever it posts stays in the thread's queue until TakeQuit or TearDown removes it.
class WindowProcedure : public ::testing::Test {
protected:
    void SetUp() override
    {
        RegisterMainWindowClass(ThisModule());
        ASSERT_EQ(CreateMainWindow(ThisModule(), SW_SHOWNOACTIVATE), 1);
        window = mainWindow;
    }
    void TearDown() override
    {
        // A test may have destroyed the window itself, as the close request does.
        if (IsWindow(window))
            DestroyWindow(window);
        MSG msg;
        // Destroying the window posts a quit message, which would end the pump of a later test on
        // this thread if it stayed queued. PeekMessageW returns true for WM_QUIT as for any other
        // message, so this loop removes it too and stops only at an empty queue.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        }
    }
    // Discards the messages ahead of the quit message. The code is written only when the result is
    // true; a false result means the queue has been emptied.
    static bool TakeQuit(WPARAM* code)
    {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_QUIT) {
                *code = msg.wParam;
                return true;
            }
        return false;
    }
    HWND window = nullptr;
};

TEST_F(WindowProcedure, DestroyPostsQuitWithCodeZero)
{
    EXPECT_EQ(MainWindowProc(window, WM_DESTROY, 0, 0), 0);
    // Starts at a value other than the expected one, so the zero checked below must have come from
    // the message.
    WPARAM code = 99;
    ASSERT_TRUE(TakeQuit(&code));
    EXPECT_EQ(code, 0u);
}

TEST_F(WindowProcedure, PaintValidatesAndReturnsZero)
{
    // Sets up a pending paint for the handler to clear. Windows keeps producing WM_PAINT while an
    // update region remains, so a handler that left it would keep a peeking loop from finding its
    // queue empty.
    InvalidateRect(window, nullptr, FALSE);
    ASSERT_TRUE(GetUpdateRect(window, nullptr, FALSE));
    EXPECT_EQ(MainWindowProc(window, WM_PAINT, 0, 0), 0);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE)) << "the paint request is validated";
    WPARAM code;
    EXPECT_FALSE(TakeQuit(&code));
}

TEST_F(WindowProcedure, EveryOtherMessageGetsTheDefaultHandling)
{
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    RECT frame;
    GetWindowRect(window, &frame);
    // Hit tests take screen coordinates, hence the offsets from the window rectangle. Its right
    // and bottom edges lie just outside the window, so subtracting 1 gives the last pixel inside,
    // at the corner of the frame.
    const Case cases[] = {
        {WM_GETTEXTLENGTH, 0, 0},
        {WM_NCHITTEST, 0, MAKELPARAM(frame.left + 200, frame.top + 200)},
        {WM_NCHITTEST, 0, MAKELPARAM(frame.right - 1, frame.bottom - 1)},
        {WM_GETMINMAXINFO, 0, 0},
        {WM_APP + 5, 17, 23},
    };
    for (const Case& c : cases) {
        // WM_GETMINMAXINFO answers through the structure it is passed, so each procedure gets its
        // own copy and the two are compared. For the other messages both stay zeroed and match
        // trivially.
        MINMAXINFO ours = {};
        MINMAXINFO theirs = {};
        LPARAM ourParam = c.message == WM_GETMINMAXINFO ? reinterpret_cast<LPARAM>(&ours) : c.lParam;
        LPARAM theirParam = c.message == WM_GETMINMAXINFO ? reinterpret_cast<LPARAM>(&theirs) : c.lParam;
        EXPECT_EQ(MainWindowProc(window, c.message, c.wParam, ourParam),
                  DefWindowProcW(window, c.message, c.wParam, theirParam))
            << "message 0x" << std::hex << c.message;
        EXPECT_EQ(std::memcmp(&ours, &theirs, sizeof ours), 0);
    }

    MainWindowProc(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"renamed"));
    EXPECT_EQ(WindowText(window), L"renamed");

    // The default handling of a close request destroys the window, whose
    // destruction then posts the quit message.
    EXPECT_EQ(MainWindowProc(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(IsWindow(window));
    WPARAM code = 99;
    ASSERT_TRUE(TakeQuit(&code));
    EXPECT_EQ(code, 0u);
}

TEST(Pump, PeeksEveryMessageWithRemovalAndWithoutWaiting)
{
    PumpObserver observer;
    observer.closeAtIdle = 3;
    ASSERT_EQ(RunProgram(observer), 0);
    // A null window with a 0 to 0 range means no filter, so messages posted to the thread itself,
    // which have no window, are taken as well.
    for (const PeekRecord& peek : observer.peeks) {
        EXPECT_EQ(peek.window, nullptr);
        EXPECT_EQ(peek.first, 0u);
        EXPECT_EQ(peek.last, 0u);
        EXPECT_EQ(peek.removal, static_cast<UINT>(PM_REMOVE));
    }
}

TEST(Pump, KeepsGoingWhileNoMessageHasArrived)
{
    PumpObserver observer;
    // Fifty empty peeks come first and the close waits for idle 51, so a loop that took an empty
    // queue for the end would stop short of the count checked below.
    observer.emptyPeeksFirst = 50;
    observer.closeAtIdle = 51;
    EXPECT_EQ(RunProgram(observer), 0);
    ASSERT_GT(observer.peeks.size(), 51u);
}

TEST(Pump, HandlesAFloodOneMessageAnIterationAndThenGoesIdle)
{
    // Stays below the default limit of 10,000 posted messages per queue, beyond which PostMessageW
    // fails. Being a constant, it can be used in the lambda without a capture.
    const int flood = 3000;
    PumpObserver observer;
    observer.onIdle = [](int idle) {
        if (idle == 1)
            for (int i = 0; i < flood; ++i)
                PostMessageW(mainWindow, WM_APP + 1, i, 0);
    };
    observer.closeAtIdle = 2;
    ASSERT_EQ(RunProgram(observer), 0);

    // Each flood message is taken by a peek of its own, in order, and the
    // queue is never reported empty while any of them waits.
    std::vector<size_t> taken;
    for (size_t i = 0; i < observer.peeks.size(); ++i)
        if (observer.peeks[i].took && observer.peeks[i].message == WM_APP + 1)
            taken.push_back(i);
    ASSERT_EQ(taken.size(), static_cast<size_t>(flood));
    // Each message carried its posting index in wParam, so the k-th one taken must hold k; a lost,
    // repeated or reordered message breaks the match.
    for (size_t k = 0; k < taken.size(); ++k)
        ASSERT_EQ(observer.peeks[taken[k]].wParam, k);
    // Other messages may be taken in between; only a peek that took nothing fails here.
    for (size_t i = taken.front(); i <= taken.back(); ++i)
        ASSERT_TRUE(observer.peeks[i].took) << "an empty queue reported during the flood, peek " << i;
    bool idleAfter = false;
    for (size_t i = taken.back() + 1; i < observer.peeks.size(); ++i)
        idleAfter = idleAfter || !observer.peeks[i].took;
    EXPECT_TRUE(idleAfter) << "frames resume once the queue is empty";
}

TEST(Pump, AQuitPostedFromAnotherThreadEndsTheLoopWithItsCode)
{
    // Read here because inside the new thread the same call would name that thread instead.
    const DWORD pumpThread = GetCurrentThreadId();
    PumpObserver observer;
    size_t peeksAtQuit = 0;
    observer.onIdle = [&](int idle) {
        if (idle != 1)
            return;
        // Joining before the callback goes on means the quit message is already posted when the
        // peeks are counted, so the count marks where the search for it begins.
        std::thread([pumpThread] { PostThreadMessageW(pumpThread, WM_QUIT, 7, 0); }).join();
        peeksAtQuit = observer.peeks.size();
    };
    EXPECT_EQ(RunProgram(observer), 7);
    EXPECT_TRUE(IsWindow(mainWindow)) << "the program does not destroy its window";
    // Only the peeks up to and including the one that took the quit message.
    ASSERT_GT(observer.peeks.size(), peeksAtQuit);
    EXPECT_EQ(observer.peeks.back().message, static_cast<UINT>(WM_QUIT));
    // Writing i + 1 < size() leaves out the last peek, the one that took the quit message, without
    // subtracting from an unsigned size.
    for (size_t i = peeksAtQuit; i + 1 < observer.peeks.size(); ++i)
        EXPECT_NE(observer.peeks[i].message, static_cast<UINT>(WM_QUIT));
}

} // namespace
