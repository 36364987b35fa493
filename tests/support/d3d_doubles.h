#pragma once
// A test double of the Direct3D platform: device creation and a chosen set
// of methods pass through to the real (Wine) objects, counting every call,
// and any of them can be made to fail on its n-th call. A failing call
// returns the chosen result and zeroes its last (output) argument, as the
// platform does.
#include <d3d11.h>
#include <dxgi.h>

#include <functional>
#include <optional>
#include <tuple>
#include <vector>

namespace tessolv_test {

enum class Method {
    CreateBuffer,
    CreateTexture2D,
    CreateShaderResourceView,
    CreateRenderTargetView,
    CreateDepthStencilView,
    CreateInputLayout,
    CreateVertexShader,
    CreatePixelShader,
    CreateSamplerState,
    CheckMultisampleQualityLevels,
    GetFeatureLevel,
    Map,
    Unmap,
    VSSetConstantBuffers,
    VSSetShaderResources,
    VSSetSamplers,
    PSSetShaderResources,
    PSSetSamplers,
    ResolveSubresource,
    ClearRenderTargetView,
    ClearDepthStencilView,
    Draw,
    GetBuffer,
    Present,
    SetFullscreenState,
    SwapChainRelease,
    Count
};

const char* MethodName(Method method);

template <class... Parameters>
const std::tuple<Parameters...>& Arguments(const void* arguments)
{
    return *static_cast<const std::tuple<Parameters...>*>(arguments);
}

template <class... Parameters>
std::tuple<Parameters...>& MutableArguments(void* arguments)
{
    return *static_cast<std::tuple<Parameters...>*>(arguments);
}

struct DeviceCreation {
    IDXGIAdapter* adapter;
    D3D_DRIVER_TYPE driverType;
    HMODULE software;
    UINT flags;
    std::vector<D3D_FEATURE_LEVEL> featureLevels;
    UINT sdkVersion;
    DXGI_SWAP_CHAIN_DESC swapChainDesc;
    bool hadSwapChainDesc;
    HRESULT result;
};

class D3DDoubles {
public:
    D3DDoubles();
    ~D3DDoubles();
    D3DDoubles(const D3DDoubles&) = delete;
    D3DDoubles& operator=(const D3DDoubles&) = delete;

    // Results for the device creations in turn; a creation beyond the list
    // goes to the real platform. A failed creation leaves all three outputs
    // null.
    std::vector<HRESULT> creationResults;
    std::vector<DeviceCreation> creations;

    // The n-th call (from 1) of `method` returns `result` and zeroes its
    // output. CheckMultisampleQualityLevels "fails" with S_OK and a count of
    // 0, a device that offers no quality level.
    void Fail(Method method, int call, HRESULT result = E_FAIL);
    int Calls(Method method) const;

    // Runs before every counted call of a method goes on (the call number
    // is already counted), with the object it was made on and the call's
    // arguments as a std::tuple of the method's parameter types, alive for
    // the duration of the call; Arguments<...>() reads them.
    std::function<void(Method method, void* object, const void* arguments)> onCall;

    // Runs after onCall, for the methods that return an HRESULT or nothing,
    // with the same arguments, which it may change (MutableArguments): the
    // call goes on to the platform with them. A result returned instead ends
    // the call there: a failure zeroes the call's output, as the platform
    // does, and a method that returns nothing is left undone.
    std::function<std::optional<HRESULT>(Method method, void* object, void* arguments)> intercept;

    // The feature level that device creation hands back and the device's
    // GetFeatureLevel reports, in place of the real device's; 0 for the
    // real one.
    D3D_FEATURE_LEVEL reportedFeatureLevel = static_cast<D3D_FEATURE_LEVEL>(0);

    // The device the last successful creation made; the double holds a
    // reference of its own to it, given up by DeviceReferencesLeft, which
    // returns the count that is then left.
    ID3D11Device* Device() const;
    // The context and swap chain of the last successful creation, borrowed.
    ID3D11DeviceContext* Context() const;
    IDXGISwapChain* SwapChain() const;
    ULONG DeviceReferencesLeft();
};

} // namespace tessolv_test
