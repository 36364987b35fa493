/* Positions of the methods the tests redirect in their interfaces' virtual
 * tables, read from the platform headers' own C layouts of those tables. */
#include <stddef.h>

#include <d3d11.h>
#include <dxgi.h>

#include "tests/support/vtable_slots.h"

/* Byte offset of a method in the C table divided by the size of a pointer, which works because the
   entries are function pointers of one size. CreateBuffer follows the three IUnknown methods: 24 /
   8 = 3 in a 64-bit build, 12 / 4 = 3 in a 32-bit one. */
#define SLOT(table, method) (offsetof(table, method) / sizeof(void*))

/* In C a const at file scope has external linkage, so C++ code can link to these. The initialisers
   are constant expressions: the values stand before any code runs. */
const size_t slotDeviceCreateBuffer = SLOT(ID3D11DeviceVtbl, CreateBuffer);
const size_t slotDeviceCreateTexture2D = SLOT(ID3D11DeviceVtbl, CreateTexture2D);
const size_t slotDeviceCreateShaderResourceView = SLOT(ID3D11DeviceVtbl, CreateShaderResourceView);
const size_t slotDeviceCreateRenderTargetView = SLOT(ID3D11DeviceVtbl, CreateRenderTargetView);
const size_t slotDeviceCreateDepthStencilView = SLOT(ID3D11DeviceVtbl, CreateDepthStencilView);
const size_t slotDeviceCreateInputLayout = SLOT(ID3D11DeviceVtbl, CreateInputLayout);
const size_t slotDeviceCreateVertexShader = SLOT(ID3D11DeviceVtbl, CreateVertexShader);
const size_t slotDeviceCreatePixelShader = SLOT(ID3D11DeviceVtbl, CreatePixelShader);
const size_t slotDeviceCreateSamplerState = SLOT(ID3D11DeviceVtbl, CreateSamplerState);
const size_t slotDeviceCheckMultisampleQualityLevels = SLOT(ID3D11DeviceVtbl, CheckMultisampleQualityLevels);
const size_t slotDeviceGetFeatureLevel = SLOT(ID3D11DeviceVtbl, GetFeatureLevel);

/* ID3D11DeviceContext inherits from ID3D11DeviceChild, so three IUnknown and four device-child
   entries come first, and VSSetConstantBuffers, its first own method, is slot 7. */
const size_t slotContextMap = SLOT(ID3D11DeviceContextVtbl, Map);
const size_t slotContextUnmap = SLOT(ID3D11DeviceContextVtbl, Unmap);
const size_t slotContextVSSetConstantBuffers = SLOT(ID3D11DeviceContextVtbl, VSSetConstantBuffers);
const size_t slotContextVSSetShaderResources = SLOT(ID3D11DeviceContextVtbl, VSSetShaderResources);
const size_t slotContextVSSetSamplers = SLOT(ID3D11DeviceContextVtbl, VSSetSamplers);
const size_t slotContextPSSetShaderResources = SLOT(ID3D11DeviceContextVtbl, PSSetShaderResources);
const size_t slotContextPSSetSamplers = SLOT(ID3D11DeviceContextVtbl, PSSetSamplers);
const size_t slotContextResolveSubresource = SLOT(ID3D11DeviceContextVtbl, ResolveSubresource);
const size_t slotContextClearRenderTargetView = SLOT(ID3D11DeviceContextVtbl, ClearRenderTargetView);
const size_t slotContextClearDepthStencilView = SLOT(ID3D11DeviceContextVtbl, ClearDepthStencilView);
const size_t slotContextDraw = SLOT(ID3D11DeviceContextVtbl, Draw);

/* Inherited methods count from the start of the same table: Release is slot 2, as in any COM
   interface, while Present is slot 8, after the methods of IDXGIObject and IDXGIDeviceSubObject. */
const size_t slotSwapChainRelease = SLOT(IDXGISwapChainVtbl, Release);
const size_t slotSwapChainGetBuffer = SLOT(IDXGISwapChainVtbl, GetBuffer);
const size_t slotSwapChainPresent = SLOT(IDXGISwapChainVtbl, Present);
const size_t slotSwapChainSetFullscreenState = SLOT(IDXGISwapChainVtbl, SetFullscreenState);
