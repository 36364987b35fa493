// Device, swap chain and back-buffer targets: on the real device, and with
// the platform double where creation must fail.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi.h>

#include <string>

#include "gfx/device.h"
#include "gfx/release.h"
#include "tests/support/d3d_doubles.h"
#include "tests/support/debug_output.h"
#include "tests/support/platform.h"
#include "tests/support/platform_hooks.h"
#include "tests/support/test_window.h"

using namespace tessolv_test;

namespace {

// Calls InitDeviceAndBackBuffer on a test window and checks what it leaves behind: five pointers,
// the creation request, the objects' descriptions and the debug output. The DeviceStartUp fixture
// holds those pointers together with D3DDoubles, which records creations and can make chosen calls
// fail, and DebugOutputCapture, which collects the messages. A test sets up its failure first,
// calls Init, then compares. TearDown releases the objects and expects no device references to be
// left, so a leak on a failure path also fails the test.
const std::string deviceFailed = "D3D11CreateDeviceAndSwapChain failed.\n";
// "GetBufferで失敗.\n" in Shift_JIS, byte for byte.
const std::string getBufferFailed = {'\x47', '\x65', '\x74', '\x42', '\x75', '\x66', '\x66', '\x65', '\x72',
                                     '\x82', '\xC5', '\x8E', '\xB8', '\x94', '\x73', '\x2E', '\x0A'};
const std::string backBufferViewFailed = "CreateRenderTargetView [Backbuffer] failed.\n";

class DeviceStartUp : public ::testing::Test {
protected:
    // ASSERT_NE returns from SetUp on failure, and GoogleTest then skips the test body, so Init
    // never receives a null window.
    void SetUp() override
    {
        window = CreateTestWindow();
        ASSERT_NE(window, nullptr);
    }

    // Passes the addresses of the fixture's pointers, so their starting values are overwritten by
    // whatever start-up reports. Failures have to be arranged in doubles before this call, because
    // the device, swap chain and views are made inside it.
    void Init()
    {
        InitDeviceAndBackBuffer(window, &device, &context, &swapChain, &backBufferRTV, &backBufferDSV);
    }

    // The tear-down's order for these objects.
    void ReleaseAll()
    {
        // Start-up leaves both views bound to the output merger, and a binding holds its own
        // reference. Clearing the state drops those references, so the releases that follow can
        // really be the last. The context is null when creation failed.
        if (context)
            context->ClearState();
        ReleaseAndClear(backBufferRTV);
        ReleaseAndClear(backBufferDSV);
        ReleaseAndClear(context);
        ReleaseAndClear(device);
        ReleaseAndClear(swapChain);
    }

    void TearDown() override
    {
        // The objects go before the count, or the fixture's own references would be counted as
        // leaks. The window goes last because the swap chain presents to it.
        ReleaseAll();
        EXPECT_EQ(doubles.DeviceReferencesLeft(), 0u);
        DestroyWindow(window);
    }

    HWND window = nullptr;
    D3DDoubles doubles;
    DebugOutputCapture debugOutput;
    // The pointers start at address 1, which is neither null nor a real object. A null found after
    // Init therefore proves that start-up wrote it, which a null starting value could not show.
    // Init must run before ReleaseAll, since the value 1 would pass its null check on the context.
    ID3D11Device* device = reinterpret_cast<ID3D11Device*>(1);
    ID3D11DeviceContext* context = reinterpret_cast<ID3D11DeviceContext*>(1);
    IDXGISwapChain* swapChain = reinterpret_cast<IDXGISwapChain*>(1);
    ID3D11RenderTargetView* backBufferRTV = reinterpret_cast<ID3D11RenderTargetView*>(1);
    ID3D11DepthStencilView* backBufferDSV = reinterpret_cast<ID3D11DepthStencilView*>(1);
};

TEST_F(DeviceStartUp, CreatesTheDeviceSwapChainAndTargetsAsDescribedAndReportsNothing)
{
    Init();
    ASSERT_NE(device, nullptr);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(swapChain, nullptr);
    ASSERT_NE(backBufferRTV, nullptr);
    ASSERT_NE(backBufferDSV, nullptr);
    EXPECT_EQ(debugOutput.Bytes(), "");

    // The size is asserted because element 0 is read next. Exactly one creation also shows that
    // the first attempt, with the debug flag, succeeded and no second one was made.
    ASSERT_EQ(doubles.creations.size(), 1u);
    const DeviceCreation& creation = doubles.creations[0];
    EXPECT_EQ(creation.adapter, nullptr);
    EXPECT_EQ(creation.driverType, D3D_DRIVER_TYPE_HARDWARE);
    EXPECT_EQ(creation.software, nullptr);
    EXPECT_EQ(creation.flags, static_cast<UINT>(D3D11_CREATE_DEVICE_DEBUG));
    // Comparing whole vectors checks the order too, which matters because Direct3D tries the
    // levels from first to last.
    const std::vector<D3D_FEATURE_LEVEL> levels = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0,
                                                   D3D_FEATURE_LEVEL_9_3};
    EXPECT_EQ(creation.featureLevels, levels);
    EXPECT_EQ(creation.sdkVersion, static_cast<UINT>(D3D11_SDK_VERSION));
    ASSERT_TRUE(creation.hadSwapChainDesc);
    const DXGI_SWAP_CHAIN_DESC& asked = creation.swapChainDesc;
    EXPECT_EQ(asked.BufferDesc.Width, 640u);
    EXPECT_EQ(asked.BufferDesc.Height, 480u);
    EXPECT_EQ(asked.BufferDesc.RefreshRate.Numerator, 60u);
    EXPECT_EQ(asked.BufferDesc.RefreshRate.Denominator, 1u);
    EXPECT_EQ(asked.BufferDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(asked.BufferDesc.ScanlineOrdering, DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED);
    EXPECT_EQ(asked.BufferDesc.Scaling, DXGI_MODE_SCALING_UNSPECIFIED);
    EXPECT_EQ(asked.SampleDesc.Count, 1u);
    EXPECT_EQ(asked.SampleDesc.Quality, 0u);
    EXPECT_EQ(asked.BufferUsage, static_cast<DXGI_USAGE>(DXGI_USAGE_RENDER_TARGET_OUTPUT));
    EXPECT_EQ(asked.BufferCount, 1u);
    EXPECT_EQ(asked.OutputWindow, window);
    EXPECT_TRUE(asked.Windowed);
    EXPECT_EQ(asked.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);
    EXPECT_EQ(asked.Flags, static_cast<UINT>(DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH));

    // The first level of the list that this platform's device offers.
    EXPECT_EQ(device->GetFeatureLevel(), RequestedPlatform().featureLevel);

    DXGI_SWAP_CHAIN_DESC made;
    // The checks above cover what was requested; these ask the finished swap chain what it was
    // actually given.
    ASSERT_HRESULT_SUCCEEDED(swapChain->GetDesc(&made));
    EXPECT_EQ(made.BufferDesc.Width, 640u);
    EXPECT_EQ(made.BufferDesc.Height, 480u);
    EXPECT_EQ(made.BufferCount, 1u);
    EXPECT_EQ(made.SwapEffect, DXGI_SWAP_EFFECT_DISCARD);

    // The render-target view shows buffer 0 of the swap chain whole.
    ID3D11Resource* viewed = nullptr;
    // GetResource and GetBuffer each add a reference, so both results are released once compared.
    // Casting the texture to ID3D11Resource makes the comparison one between pointers of the same
    // interface.
    backBufferRTV->GetResource(&viewed);
    ID3D11Texture2D* buffer0 = nullptr;
    ASSERT_HRESULT_SUCCEEDED(swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&buffer0)));
    EXPECT_EQ(viewed, static_cast<ID3D11Resource*>(buffer0));
    buffer0->Release();
    viewed->Release();
    D3D11_RENDER_TARGET_VIEW_DESC rtvDesc;
    backBufferRTV->GetDesc(&rtvDesc);
    EXPECT_EQ(rtvDesc.Format, DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(rtvDesc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D);

    // The depth buffer: 640 x 480, single-sample, seen through an explicit
    // single-sample view.
    D3D11_DEPTH_STENCIL_VIEW_DESC dsvDesc;
    backBufferDSV->GetDesc(&dsvDesc);
    EXPECT_EQ(dsvDesc.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(dsvDesc.ViewDimension, D3D11_DSV_DIMENSION_TEXTURE2D);
    EXPECT_EQ(dsvDesc.Flags, 0u);
    EXPECT_EQ(dsvDesc.Texture2D.MipSlice, 0u);
    // The pointer is reused here, its earlier reference having been released. QueryInterface adds
    // a separate reference for depthBuffer, so viewed can be released before the description is
    // read.
    backBufferDSV->GetResource(&viewed);
    ID3D11Texture2D* depthBuffer = nullptr;
    ASSERT_HRESULT_SUCCEEDED(viewed->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(&depthBuffer)));
    viewed->Release();
    D3D11_TEXTURE2D_DESC depthDesc;
    depthBuffer->GetDesc(&depthDesc);
    depthBuffer->Release();
    EXPECT_EQ(depthDesc.Width, 640u);
    EXPECT_EQ(depthDesc.Height, 480u);
    EXPECT_EQ(depthDesc.MipLevels, 1u);
    EXPECT_EQ(depthDesc.ArraySize, 1u);
    EXPECT_EQ(depthDesc.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(depthDesc.SampleDesc.Count, 1u);
    EXPECT_EQ(depthDesc.Usage, D3D11_USAGE_DEFAULT);
    EXPECT_EQ(depthDesc.BindFlags, static_cast<UINT>(D3D11_BIND_DEPTH_STENCIL));
    EXPECT_EQ(depthDesc.CPUAccessFlags, 0u);
    EXPECT_EQ(depthDesc.MiscFlags, 0u);

    // Both views bound to the output merger.
    ID3D11RenderTargetView* boundRTV = nullptr;
    ID3D11DepthStencilView* boundDSV = nullptr;
    // The returned views carry new references, which must be given back before the counts below. A
    // slot with nothing bound returns null, hence the checks before Release.
    context->OMGetRenderTargets(1, &boundRTV, &boundDSV);
    EXPECT_EQ(boundRTV, backBufferRTV);
    EXPECT_EQ(boundDSV, backBufferDSV);
    if (boundRTV)
        boundRTV->Release();
    if (boundDSV)
        boundDSV->Release();

    // Each view is held once, by its owner alone.
    context->ClearState();
    // With the bindings cleared, a count of 1 is the fixture's own pointer. A count of 2 would
    // mean start-up had kept a reference it should have dropped.
    EXPECT_EQ(RefCount(backBufferRTV), 1u);
    EXPECT_EQ(RefCount(backBufferDSV), 1u);
}

// One scripted start-up. The results are those forced on successive creation calls, and a call
// beyond the end of the list is left to succeed: one result with two expected calls means fail,
// then create. The length of flagsOfEachCall is the number of calls expected.
struct CreationCase {
    const char* name;
    std::vector<HRESULT> results;
    std::vector<UINT> flagsOfEachCall;
    bool getsDevice;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const CreationCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceCreationFailure : public DeviceStartUp, public ::testing::WithParamInterface<CreationCase> {};

TEST_P(DeviceCreationFailure, RetriesWithoutTheDebugLayerOnlyWhenItIsMissingAndReportsOnlyWhenNoDeviceIsHad)
{
    const CreationCase& c = GetParam();
    doubles.creationResults = c.results;
    Init();

    // Asserted rather than expected, because the loop indexes both vectors by the same i. It also
    // catches a retry too many or too few.
    ASSERT_EQ(doubles.creations.size(), c.flagsOfEachCall.size());
    for (size_t i = 0; i < c.flagsOfEachCall.size(); ++i) {
        EXPECT_EQ(doubles.creations[i].flags, c.flagsOfEachCall[i]) << "creation " << i;
        // The retry must offer the same number of feature levels as the first attempt; only the
        // debug flag is dropped.
        EXPECT_EQ(doubles.creations[i].featureLevels.size(), 3u);
    }
    if (c.getsDevice) {
        EXPECT_EQ(debugOutput.Bytes(), "");
        EXPECT_NE(backBufferRTV, nullptr);
        EXPECT_NE(backBufferDSV, nullptr);
    } else {
        // Equality, not a search, so two failed attempts must still produce the message once.
        EXPECT_EQ(debugOutput.Bytes(), deviceFailed);
        EXPECT_EQ(device, nullptr);
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(swapChain, nullptr);
        EXPECT_EQ(backBufferRTV, nullptr);
        EXPECT_EQ(backBufferDSV, nullptr);
    }
}

const UINT debug = D3D11_CREATE_DEVICE_DEBUG;

// For example, E_FAIL twice gives a call with the debug flag, a call with flags 0, then the
// failure message. E_INVALIDARG gives a single call and the message at once, since it does not
// point to a missing debug layer. The lambda turns the case name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceCreationFailure,
    // Windows 8 and later say the debug layer is missing with
    // DXGI_ERROR_SDK_COMPONENT_MISSING, Windows 7 with E_FAIL.
    ::testing::Values(CreationCase{"DebugLayerMissingThenCreated", {DXGI_ERROR_SDK_COMPONENT_MISSING}, {debug, 0}, true},
                      CreationCase{"DebugLayerMissingThenFailed",
                                   {DXGI_ERROR_SDK_COMPONENT_MISSING, DXGI_ERROR_UNSUPPORTED},
                                   {debug, 0},
                                   false},
                      CreationCase{"DebugLayerMissingOnWindows7ThenCreated", {E_FAIL}, {debug, 0}, true},
                      CreationCase{"DebugLayerMissingOnWindows7ThenFailed", {E_FAIL, E_FAIL}, {debug, 0}, false},
                      CreationCase{"InvalidArgument", {E_INVALIDARG}, {debug}, false},
                      CreationCase{"Unsupported", {DXGI_ERROR_UNSUPPORTED}, {debug}, false}),
    [](const ::testing::TestParamInfo<CreationCase>& info) { return std::string(info.param.name); });

TEST_F(DeviceStartUp, AFailedGetBufferWritesTheShiftJisMessageAndMakesNoBackBufferView)
{
    doubles.Fail(Method::GetBuffer, 1);
    Init();
    // The whole output is compared, so a further message about the view that was never attempted
    // would fail here.
    EXPECT_EQ(debugOutput.Bytes(), getBufferFailed);
    EXPECT_EQ(backBufferRTV, nullptr);
    EXPECT_EQ(doubles.Calls(Method::CreateRenderTargetView), 0) << "no view of a buffer that does not exist";
    EXPECT_NE(backBufferDSV, nullptr) << "the depth buffer does not depend on the back buffer";
}

TEST_F(DeviceStartUp, AFailedBackBufferViewWritesItsMessageAndStartUpGoesOn)
{
    // GetBuffer succeeds here and only the view fails, so the output must hold this message alone.
    // The reference check in TearDown covers this path as well.
    doubles.Fail(Method::CreateRenderTargetView, 1);
    Init();
    EXPECT_EQ(debugOutput.Bytes(), backBufferViewFailed);
    EXPECT_EQ(backBufferRTV, nullptr);
    EXPECT_NE(backBufferDSV, nullptr);
}

} // namespace
