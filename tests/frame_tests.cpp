// The whole program in this process, on the real device: what a frame puts
// on the back buffer, the calls a frame makes, and the tear-down.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/main_window.h"
#include "gfx/device.h"
#include "gfx/release.h"
#include "passes/quad_pass.h"
#include "passes/render_pass.h"
#include "tests/support/d3d_doubles.h"
#include "tests/support/debug_output.h"
#include "tests/support/device_fixture.h"
#include "tests/support/heap_ledger.h"
#include "tests/support/platform_hooks.h"
#include "tests/support/program.h"

using namespace tessolv_test;

namespace {

class Program : public ::testing::Test {
protected:
    // Runs the program until `frames` frames have been presented, then asks
    // its window to close at the next empty queue (the queue is found empty
    // once before each frame).
    int RunFrames(int frames)
    {
        // With frames = 4, idles 1 to 4 each precede a frame, and the close request comes at idle
        // 5, when four frames have been presented.
        observer.closeAtIdle = frames + 1;
        return RunProgram(observer);
    }

    D3DDoubles doubles;
    DebugOutputCapture debugOutput;
    PumpObserver observer;
};

// The back buffer shows the resolved texture one texel per pixel on the
// square, the clear blue around it, upright and unmirrored.
void ExpectTheSquareShowsTheResolvedTexture(const Picture& p, const std::string& which)
{
    // These sizes, at four bytes a pixel with no padding between rows, are what the index
    // arithmetic below relies on. A short buffer would be read past its end, so the function
    // returns here instead.
    ASSERT_EQ(p.backBuffer.size(), 640u * 480u * 4u) << which;
    ASSERT_EQ(p.resolved.size(), 256u * 256u * 4u) << which << ": the resolved texture is still bound";
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint8_t* pixel = &p.backBuffer[(y * 640 + x) * 4];
            // The square is 256 pixels each way, centred: (640 - 256) / 2 = 192 and (480 - 256) /
            // 2 = 112, so the last column is 447 and the last row 367.
            const bool onSquare = x >= 192 && x <= 447 && y >= 112 && y <= 367;
            // The clear colour's blue of 0.25 is stored as 0.25 * 255 = 63.75, rounded to 64. Its
            // alpha is 0.
            const uint8_t clear[4] = {0, 0, 64, 0};
            // Subtracting the square's corner maps pixel to texel: (192, 112) reads texel (0, 0)
            // and (447, 367) reads texel (255, 255). A shift of one pixel would show up as
            // mismatches.
            const uint8_t* expected = onSquare ? &p.resolved[((y - 112) * 256 + (x - 192)) * 4] : clear;
            // The counter rises on mismatches only, because && skips it when the bytes agree. The
            // first five are reported in detail, which keeps a wholly wrong picture from printing
            // 307,200 failures.
            if (std::memcmp(pixel, expected, 4) != 0 && wrong++ < 5)
                ADD_FAILURE() << which << " pixel " << x << "," << y << ": " << int(pixel[0]) << " "
                              << int(pixel[1]) << " " << int(pixel[2]) << " " << int(pixel[3]);
        }
    }
    EXPECT_EQ(wrong, 0) << which;
    // White top left, magenta top right, the green tip at the bottom.
    auto pixel = [&](int x, int y) { return &p.backBuffer[(y * 640 + x) * 4]; };
    // The loop only proves that the two images agree, so a resolved texture drawn mirrored or
    // upside down would pass it. These samples pin the orientation: white has full green and
    // magenta none, which separates left from right, and the bottom sample must be green with
    // little red.
    EXPECT_GT(pixel(196, 113)[1], 240) << which;
    EXPECT_LT(pixel(443, 113)[1], 20) << which;
    EXPECT_LT(pixel(320, 362)[0], 20) << which;
    EXPECT_GT(pixel(320, 362)[1], 230) << which;
}

TEST_F(Program, ShowsTheResolvedTextureOneTexelPerPixelOnTheSquareAndClearBlueAround)
{
    const std::set<int> checked = {1, 2, 6};
    std::vector<Picture> pictures;
    bool inside = false;
    // Capturing at Present catches the frame once its drawing calls are done. The count already
    // includes the current call, so 1, 2 and 6 select those frames. The inside flag keeps calls
    // made by the capture itself from starting another one.
    doubles.onCall = [&](Method method, void*, const void*) {
        if (method != Method::Present || inside || !checked.count(doubles.Calls(Method::Present)))
            return;
        inside = true;
        pictures.push_back(CapturePicture(doubles));
        inside = false;
    };
    ASSERT_EQ(RunFrames(6), 0);
    // The callback refers to locals of this test, while doubles belongs to the fixture and
    // outlives them, so it is removed before they go.
    doubles.onCall = nullptr;

    ASSERT_EQ(pictures.size(), checked.size());
    for (size_t n = 0; n < pictures.size(); ++n)
        ExpectTheSquareShowsTheResolvedTexture(pictures[n], "frame " + std::to_string(n));
    EXPECT_EQ(pictures[0].backBuffer, pictures[2].backBuffer) << "every frame shows the same picture";
}

struct MinimisedCase {
    const char* name;
    bool atStart;   // shown minimised, or minimised after two frames
    bool restored;  // then restored, or closed while still minimised
};

void PrintTo(const MinimisedCase& c, std::ostream* os)
{
    *os << c.name;
}

class Minimised : public Program, public ::testing::WithParamInterface<MinimisedCase> {};

TEST_P(Minimised, DrawsNoFrameAndWaitsForMessagesUntilRestoredOrClosed)
{
    const MinimisedCase& c = GetParam();
    // Everything is recorded on the pump's thread. A thread of the test's
    // own, started once the window is minimised, restores it or asks it to
    // close a second later, as the taskbar would.
    int presentsMinimised = 0;
    int idlesMinimised = 0;
    bool wasMinimised = false;
    int framesRestored = 0;
    Picture before;
    Picture after;
    std::thread taskbar;
    // Window and choice are copied into the thread, which runs on after this lambda has returned.
    // It may be called once only: assigning to a std::thread that is still joinable ends the
    // process.
    auto later = [&](HWND window) {
        taskbar = std::thread([window, restore = c.restored] {
            Sleep(1000);
            if (restore)
                ShowWindow(window, SW_RESTORE);
            else
                RequestClose(window);
        });
    };
    bool inside = false;
    doubles.onCall = [&](Method method, void*, const void*) {
        if (method != Method::Present || inside)
            return;
        if (IsIconic(mainWindow))
            ++presentsMinimised;
        inside = true;
        // Takes the second frame before minimising and the second after restoring, so the two can
        // be compared. When the window starts minimised, before stays empty.
        if (!wasMinimised && doubles.Calls(Method::Present) == 2)
            before = CapturePicture(doubles);
        if (wasMinimised && framesRestored == 2)
            after = CapturePicture(doubles);
        inside = false;
    };
    // Three phases, told apart by the window's state. While iconic, the first idle starts the
    // thread and later ones are only counted. After restoring, frames are counted and a close is
    // requested at the fourth. Before any of that, idle 3 minimises the window, with two frames
    // presented.
    observer.onIdle = [&](int idle) {
        if (IsIconic(mainWindow)) {
            if (!wasMinimised)
                later(mainWindow);
            wasMinimised = true;
            ++idlesMinimised;
        } else if (wasMinimised) {
            // The count rises at the idle before its frame, so onCall sees 2 during the second
            // restored frame. The total expected below includes the fourth frame, at whose idle
            // the close is requested.
            if (++framesRestored == 4)
                RequestClose(mainWindow);
        } else if (idle == 3) {
            ShowWindow(mainWindow, SW_MINIMIZE);
        }
    };
    const int result = RunProgram(observer, c.atStart ? SW_SHOWMINIMIZED : SW_SHOWNORMAL);
    doubles.onCall = nullptr;
    // The thread never starts if the window was never minimised. Joining comes ahead of the ASSERT
    // below, because an early return would destroy a joinable thread and terminate the process.
    if (taskbar.joinable())
        taskbar.join();

    EXPECT_EQ(result, 0);
    ASSERT_TRUE(wasMinimised);
    EXPECT_EQ(presentsMinimised, 0) << "no frame while minimised";
    // Frames before plus frames after: 0 + 4 when started minimised and restored, 0 + 0 when
    // closed instead, 2 + 4 when minimised after two frames and restored, 2 + 0 when closed.
    EXPECT_EQ(doubles.Calls(Method::Present), (c.atStart ? 0 : 2) + (c.restored ? 4 : 0));
    // A pump that went on spinning would find the queue empty thousands of
    // times in that second; one that waits finds it empty once each time
    // messages have come and been handled.
    EXPECT_LT(idlesMinimised, 50) << "the pump waited for messages";
    if (c.restored)
        ExpectTheSquareShowsTheResolvedTexture(after, "restored");
    if (c.restored && !c.atStart) {
        EXPECT_EQ(after.backBuffer, before.backBuffer) << "the same picture as before";
    }
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Minimised,
    ::testing::Values(MinimisedCase{"AtStartThenRestored", true, true}, MinimisedCase{"AtStartThenClosed", true, false},
                      MinimisedCase{"AfterFramesThenRestored", false, true},
                      MinimisedCase{"AfterFramesThenClosed", false, false}),
    [](const ::testing::TestParamInfo<MinimisedCase>& info) { return std::string(info.param.name); });

// A call as the platform received it, with its telling arguments.
std::string Describe(Method method, const void* arguments)
{
    char text[160];
    // The arguments arrive untyped, so the types listed in a case must match that method's
    // parameters in order, leaving out the object it is called on. A changed type would misread
    // the values without a compile error.
    switch (method) {
    case Method::PSSetShaderResources: {
        const auto& a = Arguments<UINT, UINT, ID3D11ShaderResourceView* const*>(arguments);
        // Pointers become "view" or "null" because addresses differ from run to run and could not
        // be compared with fixed text. Only the first array element is looked at, which suffices
        // for calls that bind one slot.
        std::snprintf(text, sizeof text, "PSSetShaderResources %u %u %s", std::get<0>(a), std::get<1>(a),
                      std::get<2>(a)[0] ? "view" : "null");
        break;
    }
    case Method::ClearRenderTargetView: {
        const auto& a = Arguments<ID3D11RenderTargetView*, const FLOAT*>(arguments);
        const FLOAT* c = std::get<1>(a);
        // %g drops trailing zeros, so the expected text reads 0.25 and 0 rather than 0.250000 and
        // 0.000000.
        std::snprintf(text, sizeof text, "ClearRenderTargetView %g %g %g %g", c[0], c[1], c[2], c[3]);
        break;
    }
    case Method::ClearDepthStencilView: {
        const auto& a = Arguments<ID3D11DepthStencilView*, UINT, FLOAT, UINT8>(arguments);
        std::snprintf(text, sizeof text, "ClearDepthStencilView %u %g %u", std::get<1>(a), std::get<2>(a),
                      std::get<3>(a));
        break;
    }
    case Method::Draw: {
        const auto& a = Arguments<UINT, UINT>(arguments);
        std::snprintf(text, sizeof text, "Draw %u %u", std::get<0>(a), std::get<1>(a));
        break;
    }
    case Method::ResolveSubresource: {
        const auto& a = Arguments<ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT>(arguments);
        std::snprintf(text, sizeof text, "ResolveSubresource %u %u %d", std::get<1>(a), std::get<3>(a),
                      static_cast<int>(std::get<4>(a)));
        break;
    }
    case Method::Map: {
        const auto& a = Arguments<ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*>(arguments);
        std::snprintf(text, sizeof text, "Map %u %d %u", std::get<1>(a), static_cast<int>(std::get<2>(a)),
                      std::get<3>(a));
        break;
    }
    case Method::VSSetConstantBuffers: {
        const auto& a = Arguments<UINT, UINT, ID3D11Buffer* const*>(arguments);
        std::snprintf(text, sizeof text, "VSSetConstantBuffers %u %u %s", std::get<0>(a), std::get<1>(a),
                      std::get<2>(a)[0] ? "buffer" : "null");
        break;
    }
    case Method::Present: {
        const auto& a = Arguments<UINT, UINT>(arguments);
        std::snprintf(text, sizeof text, "Present %u %u", std::get<0>(a), std::get<1>(a));
        break;
    }
    default:
        std::snprintf(text, sizeof text, "%s", MethodName(method));
    }
    return text;
}

TEST_F(Program, EachFrameMakesTheSameCallsInOrderAndCreatesNothing)
{
    std::vector<std::string> calls;
    // Starts at a value no count can have, so the comparison at the end fails if idle 1 was never
    // reached.
    int createdBeforeFrames = -1;
    auto creations = [&] {
        int n = 0;
        for (Method m : {Method::CreateBuffer, Method::CreateTexture2D, Method::CreateShaderResourceView,
                         Method::CreateRenderTargetView, Method::CreateDepthStencilView, Method::CreateInputLayout,
                         Method::CreateVertexShader, Method::CreatePixelShader, Method::CreateSamplerState})
            n += doubles.Calls(m);
        return n;
    };
    // At idle 1 start-up is over and no frame has run, so the creation count is taken and
    // recording begins with the first frame's first call. Stopping at idle 5 keeps the tear-down's
    // calls out of the list.
    observer.onIdle = [&](int idle) {
        if (idle == 1) {
            createdBeforeFrames = creations();
            doubles.onCall = [&](Method method, void*, const void* arguments) {
                calls.push_back(Describe(method, arguments));
            };
        }
        if (idle == 5)
            doubles.onCall = nullptr;
    };
    ASSERT_EQ(RunFrames(4), 0);

    // The first pass ends with the resolve and the second draws the result to the back buffer.
    // Slot 0 is emptied at the start of both passes and filled again just before Draw 4, so the
    // resolved texture is not bound for reading while it is being written. In the text, 28 is
    // DXGI_FORMAT_R8G8B8A8_UNORM and Map's 4 is D3D11_MAP_WRITE_DISCARD.
    const std::vector<std::string> frame = {
        "PSSetShaderResources 0 1 null",
        "ClearRenderTargetView 0.25 0.25 0.25 0",
        "ClearDepthStencilView 3 1 0",
        "Draw 3 0",
        "ResolveSubresource 0 0 28",
        "Map 0 4 0",
        "Unmap",
        "VSSetConstantBuffers 0 1 buffer",
        "PSSetShaderResources 0 1 null",
        "ClearRenderTargetView 0 0 0.25 0",
        "ClearDepthStencilView 3 1 0",
        "PSSetShaderResources 0 1 view",
        "Draw 4 0",
        "Present 0 0",
    };
    // One flat list of four frames is compared, so a stray call between two frames fails as surely
    // as a wrong one within a frame.
    std::vector<std::string> fourFrames;
    for (int i = 0; i < 4; ++i)
        fourFrames.insert(fourFrames.end(), frame.begin(), frame.end());
    EXPECT_EQ(calls, fourFrames);
    EXPECT_EQ(creations(), createdBeforeFrames) << "nothing is created once the frames run";
    EXPECT_EQ(doubles.Calls(Method::PSSetSamplers), 1) << "the sampler is bound once, at start-up";
}

TEST_F(Program, AFrameAllocatesNothingOfItsOwn)
{
    HeapLedger ledger;
    // Space is reserved before counting, so the observer's own records do not grow on the heap
    // inside the measured stretch.
    observer.peeks.reserve(10000);
    int presentsCounted = 0;
    observer.onIdle = [&](int idle) {
        // Starting at idle 2 leaves the first frame out of the measurement. One Present has been
        // counted by then and eleven by idle 12, so the difference is 10. The variable holds the
        // starting count first and the difference afterwards.
        if (idle == 2) {
            presentsCounted = doubles.Calls(Method::Present);
            ledger.Start();
        }
        if (idle == 12) {
            ledger.Stop();
            presentsCounted = doubles.Calls(Method::Present) - presentsCounted;
        }
    };
    ASSERT_EQ(RunFrames(11), 0);
    // Guards the next check: no allocations would mean nothing if no frames had run while the
    // ledger was counting.
    EXPECT_EQ(presentsCounted, 10);
    EXPECT_EQ(ledger.Taken(), 0);
}

TEST_F(Program, TheStartUpSamplerStaysInSlotZeroThroughEveryFrame)
{
    ID3D11SamplerState* first = nullptr;
    int checkedFrames = 0;
    observer.onIdle = [&](int idle) {
        ID3D11SamplerState* bound = nullptr;
        // PSGetSamplers adds a reference to what it returns, which is released at the end of each
        // callback. Afterwards first serves for comparing addresses; the binding itself keeps the
        // sampler alive.
        doubles.Context()->PSGetSamplers(0, 1, &bound);
        if (idle == 1) {
            first = bound;
            // Inside a lambda this returns from the callback alone, not from the test, so the run
            // still goes on to its close.
            ASSERT_NE(first, nullptr);
            D3D11_SAMPLER_DESC desc;
            first->GetDesc(&desc);
            EXPECT_EQ(desc.Filter, D3D11_FILTER_MIN_MAG_MIP_POINT);
            EXPECT_EQ(desc.AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
        } else {
            EXPECT_EQ(bound, first) << "after frame " << idle - 1;
            ++checkedFrames;
        }
        if (bound)
            bound->Release();
    };
    ASSERT_EQ(RunFrames(7), 0);
    // Idles 2 to 8 give seven checks, the close being requested at idle 8. Further idles while
    // closing are allowed, hence at least seven.
    EXPECT_GE(checkedFrames, 7);
    EXPECT_EQ(doubles.Calls(Method::PSSetSamplers), 1) << "no frame binds a sampler";
}

TEST_F(Program, TearsDownEverythingItMadeAndLeavesFullScreenFirst)
{
    std::vector<std::string> swapChainCalls;
    observer.onIdle = [&](int idle) {
        // With two frames asked for, idle 3 is where the close is requested, so recording from
        // here leaves the frames out and catches the tear-down.
        if (idle == 3) {
            doubles.onCall = [&](Method method, void*, const void* arguments) {
                if (method == Method::SetFullscreenState) {
                    const auto& a = Arguments<BOOL, IDXGIOutput*>(arguments);
                    swapChainCalls.push_back(std::string("SetFullscreenState ") + (std::get<0>(a) ? "TRUE" : "FALSE") +
                                             (std::get<1>(a) ? " output" : " null"));
                }
                if (method == Method::SwapChainRelease)
                    swapChainCalls.push_back("Release");
            };
        }
    };
    EXPECT_EQ(RunFrames(2), 0);
    doubles.onCall = nullptr;

    EXPECT_EQ(debugOutput.Bytes(), "") << "a start-up that succeeds reports nothing";
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u) << "every object of the device released";
    ASSERT_FALSE(swapChainCalls.empty());
    // DXGI does not allow a swap chain to be released while full screen, so leaving that mode has
    // to come first, and nothing may touch the swap chain after its last Release.
    EXPECT_EQ(swapChainCalls.front(), "SetFullscreenState FALSE null");
    EXPECT_EQ(swapChainCalls.back(), "Release");
}

TEST(BackBufferViews, AreHeldByTheQuadPassAndTheEntryFunctionUntilTheRecordsAreReleased)
{
    D3DDoubles doubles;
    RegisterMainWindowClass(GetModuleHandleW(nullptr));
    ASSERT_EQ(CreateMainWindow(GetModuleHandleW(nullptr), SW_SHOWNOACTIVATE), 1);
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11DepthStencilView* dsv = nullptr;
    InitDeviceAndBackBuffer(mainWindow, &device, &context, &swapChain, &rtv, &dsv);
    ASSERT_NE(rtv, nullptr);
    ASSERT_NE(dsv, nullptr);
    // Start-up's bindings hold references of their own. Without clearing them the counts below
    // would not start from 1.
    context->ClearState();

    HandOverBackBufferViews(rtv, dsv);
    EXPECT_EQ(quadPass.renderTargetView, rtv);
    EXPECT_EQ(quadPass.depthStencilView, dsv);
    // One reference is this test's pointer and one is the quad pass's. ReleaseRenderPasses gives
    // back the pass's share alone, so the count returns to 1 and the caller's pointer stays valid.
    EXPECT_EQ(RefCount(rtv), 2u);
    EXPECT_EQ(RefCount(dsv), 2u);
    ReleaseRenderPasses();
    EXPECT_EQ(RefCount(rtv), 1u);
    EXPECT_EQ(RefCount(dsv), 1u);

    // Missing views are stored as missing, and nothing is referenced.
    HandOverBackBufferViews(nullptr, nullptr);
    EXPECT_EQ(quadPass.renderTargetView, nullptr);
    EXPECT_EQ(quadPass.depthStencilView, nullptr);

    // The test still owns its references, as the entry function would, and must release them
    // itself before the final count.
    ReleaseAndClear(rtv);
    ReleaseAndClear(dsv);
    ReleaseAndClear(context);
    ReleaseAndClear(device);
    ReleaseAndClear(swapChain);
    EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u);
}

} // namespace
