/*
 * Puts counting, failing and observing functions between a program and Direct3D, while the real
 * objects go on doing the work. Constructing D3DDoubles hooks the device-creation function; the
 * first successful creation then hooks the virtual tables of the device, context and swap chain,
 * and from there a hooked call runs through Double::Call. Counters, planned failures and hooks are
 * process-wide state, which is why a second live set is refused. The doubles must exist before the
 * device is created, and Fail must come before the call it names.
 */
#include "tests/support/d3d_doubles.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <type_traits>

#include "tests/support/platform_hooks.h"
#include "tests/support/vtable_slots.h"

namespace tessolv_test {
namespace {

struct MethodState {
    MethodHook* hook = nullptr;
    int calls = 0;
    // 0 plans no failure: calls is already at least 1 when the two are compared.
    int failAt = 0;
    HRESULT failure = E_FAIL;
};

// One set of doubles at a time, process-wide: every object of an interface
// shares its virtual table.
D3DDoubles* active;
MethodState methods[static_cast<int>(Method::Count)];
// Owns the hooks that MethodState points to; unique_ptr keeps their addresses fixed while the
// vector grows.
std::vector<std::unique_ptr<MethodHook>> methodHooks;
ImportHook* creationHook;
// A counted reference, unlike the two pointers below, which are valid just as long as the program
// keeps its context and swap chain.
ID3D11Device* heldDevice;
ID3D11DeviceContext* lastContext;
IDXGISwapChain* lastSwapChain;
// Set once an interface's shared table is hooked, so that a later device does not hook it again
// and replace the hook that leads to the platform's method.
bool deviceHooked;
bool contextHooked;
bool swapChainHooked;

const char* const methodNames[] = {
    "CreateBuffer", "CreateTexture2D", "CreateShaderResourceView", "CreateRenderTargetView",
    "CreateDepthStencilView", "CreateInputLayout", "CreateVertexShader", "CreatePixelShader",
    "CreateSamplerState", "CheckMultisampleQualityLevels", "GetFeatureLevel", "Map", "Unmap",
    "VSSetConstantBuffers", "VSSetShaderResources", "VSSetSamplers", "PSSetShaderResources", "PSSetSamplers",
    "ResolveSubresource", "ClearRenderTargetView", "ClearDepthStencilView", "Draw", "GetBuffer", "Present",
    "SetFullscreenState", "Release (swap chain)",
};
// Checks the number of names, not their order, which must be kept equal to the enum's by hand.
static_assert(sizeof methodNames / sizeof methodNames[0] == static_cast<size_t>(Method::Count),
              "a name for every method");

// Outputs are pointers to interface pointers, counts or plain records; an
// interface handed in as the last argument (SetFullscreenState's target) is
// left alone.
template <class Last>
void ZeroOutput(Last last)
{
    if constexpr (std::is_pointer_v<Last>) {
        using Pointee = std::remove_pointer_t<Last>;
        // A const pointee is an input and a polymorphic one an interface object. ID3D11Buffer**
        // points to a plain pointer, which becomes null; UINT* points to a count, which becomes 0.
        if constexpr (!std::is_const_v<Pointee> && !std::is_polymorphic_v<Pointee> &&
                      std::is_trivially_copyable_v<Pointee>) {
            if (last)
                *last = {};
        }
    }
}

template <class... Args>
void ZeroLastOutput(Args... args)
{
    // With no arguments the index sizeof...(Args) - 1 would wrap round.
    if constexpr (sizeof...(Args) > 0) {
        auto last = std::get<sizeof...(Args) - 1>(std::make_tuple(args...));
        ZeroOutput(last);
    }
}

// The replacement of one method: counts, fails when told to, otherwise
// forwards to the platform's own implementation.
template <Method method, class Result, class... Args>
struct Double {
    using Function = Result(STDMETHODCALLTYPE*)(void*, Args...);

    // COM passes the object as a hidden first argument, so a static function with an explicit self
    // can take the method's place. The order is fixed: count, onCall, planned failure, reported
    // feature level, intercept, platform.
    static Result STDMETHODCALLTYPE Call(void* self, Args... args)
    {
        MethodState& state = methods[static_cast<int>(method)];
        // Counted first, so Calls() asked inside onCall includes the current call.
        ++state.calls;
        // The callbacks get this tuple as a bare pointer, so a reader must name the same parameter
        // types in the same order as Args.
        std::tuple<Args...> arguments(args...);
        if (active && active->onCall)
            active->onCall(method, self, &arguments);
        if constexpr (std::is_same_v<Result, HRESULT>) {
            // Equality makes the failure a single one: with failAt 2 the first and third calls go
            // on to the platform. Methods that return no HRESULT ignore Fail.
            if (state.calls == state.failAt) {
                ZeroLastOutput(args...);
                return state.failure;
            }
        }
        if constexpr (method == Method::GetFeatureLevel) {
            if (active && active->reportedFeatureLevel)
                return active->reportedFeatureLevel;
        }
        // GetFeatureLevel and Release return other types, which an HRESULT cannot supply, so they
        // are not offered to intercept.
        if constexpr (std::is_same_v<Result, HRESULT> || std::is_void_v<Result>) {
            if (active && active->intercept) {
                if (const std::optional<HRESULT> result = active->intercept(method, self, &arguments)) {
                    if constexpr (std::is_same_v<Result, HRESULT>) {
                        // Zeroes through the tuple, not args, since intercept may have replaced
                        // the output pointer. After a success code the output stays as intercept
                        // left it.
                        if (FAILED(*result))
                            std::apply([](auto... passed) { ZeroLastOutput(passed...); }, arguments);
                        return *result;
                    } else {
                        return;
                    }
                }
            }
        }
        const Function original = reinterpret_cast<Function>(state.hook->Original<void>());
        // Passes the tuple on so that intercept's changes reach the platform.
        return std::apply([&](auto... passed) { return original(self, passed...); }, arguments);
    }

    static void Install(void* object, size_t slot)
    {
        methodHooks.push_back(std::make_unique<MethodHook>(object, slot, reinterpret_cast<void*>(&Call)));
        methods[static_cast<int>(method)].hook = methodHooks.back().get();
    }
};

// Each parameter list must match the interface method exactly, without the object. Call is
// installed through a cast, so the compiler does not notice a wrong type or a missing argument.
void HookDevice(ID3D11Device* device)
{
    Double<Method::CreateBuffer, HRESULT, const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*,
           ID3D11Buffer**>::Install(device, slotDeviceCreateBuffer);
    Double<Method::CreateTexture2D, HRESULT, const D3D11_TEXTURE2D_DESC*, const D3D11_SUBRESOURCE_DATA*,
           ID3D11Texture2D**>::Install(device, slotDeviceCreateTexture2D);
    Double<Method::CreateShaderResourceView, HRESULT, ID3D11Resource*, const D3D11_SHADER_RESOURCE_VIEW_DESC*,
           ID3D11ShaderResourceView**>::Install(device, slotDeviceCreateShaderResourceView);
    Double<Method::CreateRenderTargetView, HRESULT, ID3D11Resource*, const D3D11_RENDER_TARGET_VIEW_DESC*,
           ID3D11RenderTargetView**>::Install(device, slotDeviceCreateRenderTargetView);
    Double<Method::CreateDepthStencilView, HRESULT, ID3D11Resource*, const D3D11_DEPTH_STENCIL_VIEW_DESC*,
           ID3D11DepthStencilView**>::Install(device, slotDeviceCreateDepthStencilView);
    Double<Method::CreateInputLayout, HRESULT, const D3D11_INPUT_ELEMENT_DESC*, UINT, const void*, SIZE_T,
           ID3D11InputLayout**>::Install(device, slotDeviceCreateInputLayout);
    Double<Method::CreateVertexShader, HRESULT, const void*, SIZE_T, ID3D11ClassLinkage*,
           ID3D11VertexShader**>::Install(device, slotDeviceCreateVertexShader);
    Double<Method::CreatePixelShader, HRESULT, const void*, SIZE_T, ID3D11ClassLinkage*,
           ID3D11PixelShader**>::Install(device, slotDeviceCreatePixelShader);
    Double<Method::CreateSamplerState, HRESULT, const D3D11_SAMPLER_DESC*, ID3D11SamplerState**>::Install(
        device, slotDeviceCreateSamplerState);
    Double<Method::CheckMultisampleQualityLevels, HRESULT, DXGI_FORMAT, UINT, UINT*>::Install(
        device, slotDeviceCheckMultisampleQualityLevels);
    Double<Method::GetFeatureLevel, D3D_FEATURE_LEVEL>::Install(device, slotDeviceGetFeatureLevel);
}

void HookContext(ID3D11DeviceContext* context)
{
    Double<Method::Map, HRESULT, ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*>::Install(
        context, slotContextMap);
    Double<Method::Unmap, void, ID3D11Resource*, UINT>::Install(context, slotContextUnmap);
    Double<Method::VSSetConstantBuffers, void, UINT, UINT, ID3D11Buffer* const*>::Install(
        context, slotContextVSSetConstantBuffers);
    Double<Method::VSSetShaderResources, void, UINT, UINT, ID3D11ShaderResourceView* const*>::Install(
        context, slotContextVSSetShaderResources);
    Double<Method::VSSetSamplers, void, UINT, UINT, ID3D11SamplerState* const*>::Install(context,
                                                                                          slotContextVSSetSamplers);
    Double<Method::PSSetShaderResources, void, UINT, UINT, ID3D11ShaderResourceView* const*>::Install(
        context, slotContextPSSetShaderResources);
    Double<Method::PSSetSamplers, void, UINT, UINT, ID3D11SamplerState* const*>::Install(context,
                                                                                          slotContextPSSetSamplers);
    Double<Method::ResolveSubresource, void, ID3D11Resource*, UINT, ID3D11Resource*, UINT, DXGI_FORMAT>::Install(
        context, slotContextResolveSubresource);
    Double<Method::ClearRenderTargetView, void, ID3D11RenderTargetView*, const FLOAT*>::Install(
        context, slotContextClearRenderTargetView);
    // The depth has to be FLOAT, since x64 passes floating-point arguments in other registers than
    // integers.
    Double<Method::ClearDepthStencilView, void, ID3D11DepthStencilView*, UINT, FLOAT, UINT8>::Install(
        context, slotContextClearDepthStencilView);
    Double<Method::Draw, void, UINT, UINT>::Install(context, slotContextDraw);
}

void HookSwapChain(IDXGISwapChain* swapChain)
{
    Double<Method::GetBuffer, HRESULT, UINT, REFIID, void**>::Install(swapChain, slotSwapChainGetBuffer);
    Double<Method::Present, HRESULT, UINT, UINT>::Install(swapChain, slotSwapChainPresent);
    Double<Method::SetFullscreenState, HRESULT, BOOL, IDXGIOutput*>::Install(swapChain,
                                                                              slotSwapChainSetFullscreenState);
    // Returns a ULONG, so releases are counted and seen by onCall but can be neither failed nor
    // intercepted.
    Double<Method::SwapChainRelease, ULONG>::Install(swapChain, slotSwapChainRelease);
}

// Records what was asked for, then fails or forwards the creation. The method hooks go in after
// the first success, so calls made while that first device is being created are not counted.
HRESULT WINAPI DoubleCreateDeviceAndSwapChain(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                              UINT flags, const D3D_FEATURE_LEVEL* featureLevels, UINT levels,
                                              UINT sdkVersion, const DXGI_SWAP_CHAIN_DESC* swapChainDesc,
                                              IDXGISwapChain** swapChain, ID3D11Device** device,
                                              D3D_FEATURE_LEVEL* featureLevel, ID3D11DeviceContext** context)
{
    DeviceCreation creation = {};
    creation.adapter = adapter;
    creation.driverType = driverType;
    creation.software = software;
    creation.flags = flags;
    if (featureLevels)
        creation.featureLevels.assign(featureLevels, featureLevels + levels);
    creation.sdkVersion = sdkVersion;
    creation.hadSwapChainDesc = swapChainDesc != nullptr;
    if (swapChainDesc)
        creation.swapChainDesc = *swapChainDesc;

    // The creations recorded so far give this one's place in creationResults: with two failures
    // listed, indexes 0 and 1 fail and index 2 reaches the platform. A listed success also goes to
    // the platform.
    const size_t index = active->creations.size();
    HRESULT hr;
    if (index < active->creationResults.size() && FAILED(active->creationResults[index])) {
        hr = active->creationResults[index];
        if (swapChain)
            *swapChain = nullptr;
        if (device)
            *device = nullptr;
        if (context)
            *context = nullptr;
    } else {
        hr = creationHook->Original<decltype(D3D11CreateDeviceAndSwapChain)>()(
            adapter, driverType, software, flags, featureLevels, levels, sdkVersion, swapChainDesc, swapChain,
            device, featureLevel, context);
        if (SUCCEEDED(hr) && featureLevel && active->reportedFeatureLevel)
            *featureLevel = active->reportedFeatureLevel;
        if (SUCCEEDED(hr) && device && *device) {
            if (heldDevice)
                heldDevice->Release();
            heldDevice = *device;
            // The extra reference keeps the device alive after the program's last Release, so
            // DeviceReferencesLeft can still read the count.
            heldDevice->AddRef();
            lastContext = context ? *context : nullptr;
            lastSwapChain = swapChain ? *swapChain : nullptr;
            if (!deviceHooked) {
                HookDevice(*device);
                deviceHooked = true;
            }
            if (context && *context && !contextHooked) {
                HookContext(*context);
                contextHooked = true;
            }
            if (swapChain && *swapChain && !swapChainHooked) {
                HookSwapChain(*swapChain);
                swapChainHooked = true;
            }
        }
    }
    creation.result = hr;
    active->creations.push_back(creation);
    return hr;
}

} // namespace

const char* MethodName(Method method)
{
    return methodNames[static_cast<int>(method)];
}

D3DDoubles::D3DDoubles()
{
    if (active) {
        std::fprintf(stderr, "one set of Direct3D doubles at a time\n");
        std::abort();
    }
    active = this;
    for (MethodState& state : methods)
        state = MethodState();
    // Comes last, because DoubleCreateDeviceAndSwapChain relies on active being set and the states
    // being reset.
    creationHook = new ImportHook("d3d11.dll", "D3D11CreateDeviceAndSwapChain",
                                  reinterpret_cast<void*>(&DoubleCreateDeviceAndSwapChain));
}

D3DDoubles::~D3DDoubles()
{
    if (heldDevice) {
        heldDevice->Release();
        heldDevice = nullptr;
    }
    delete creationHook;
    creationHook = nullptr;
    methodHooks.clear();
    // Reset after the hooks are gone, because Double::Call reaches the platform through
    // state.hook.
    for (MethodState& state : methods)
        state = MethodState();
    deviceHooked = contextHooked = swapChainHooked = false;
    lastContext = nullptr;
    lastSwapChain = nullptr;
    active = nullptr;
}

// Holds one plan per method, so a second call replaces the first. The number counts from the
// construction of the doubles, not from here; a number already passed has no effect.
void D3DDoubles::Fail(Method method, int call, HRESULT result)
{
    methods[static_cast<int>(method)].failAt = call;
    methods[static_cast<int>(method)].failure = result;
}

// Includes calls that were failed or intercepted.
int D3DDoubles::Calls(Method method) const
{
    return methods[static_cast<int>(method)].calls;
}

ID3D11Device* D3DDoubles::Device() const
{
    return heldDevice;
}

ID3D11DeviceContext* D3DDoubles::Context() const
{
    return lastContext;
}

IDXGISwapChain* D3DDoubles::SwapChain() const
{
    return lastSwapChain;
}

// Release returns the count after its own decrement: with two references leaked it goes from 3 to
// 2 and returns 2. Device() is null afterwards and a second call returns 0 whatever was leaked, so
// ask once, at the end.
ULONG D3DDoubles::DeviceReferencesLeft()
{
    if (!heldDevice)
        return 0;
    ULONG left = heldDevice->Release();
    heldDevice = nullptr;
    return left;
}

} // namespace tessolv_test
