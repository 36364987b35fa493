/*
 * Lets C++ code use slot numbers computed in a C source, where the platform headers offer the
 * tables as plain structs. A slot is an index, not a byte offset: it counts pointers from the
 * start of the table that a COM object's first pointer leads to. The C linkage block keeps the
 * names alike for both languages.
 */
#pragma once
/* Virtual-table positions of the methods the tests redirect. */
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
/* The extern is needed in C++, where a const without it is private to its source file and must
   have an initialiser. */
extern const size_t slotContextClearDepthStencilView;
extern const size_t slotContextClearRenderTargetView;
extern const size_t slotContextDraw;
extern const size_t slotContextMap;
extern const size_t slotContextPSSetShaderResources;
extern const size_t slotContextPSSetSamplers;
extern const size_t slotContextResolveSubresource;
extern const size_t slotContextUnmap;
extern const size_t slotContextVSSetConstantBuffers;
extern const size_t slotContextVSSetSamplers;
extern const size_t slotContextVSSetShaderResources;
extern const size_t slotDeviceCheckMultisampleQualityLevels;
extern const size_t slotDeviceCreateBuffer;
extern const size_t slotDeviceCreateDepthStencilView;
extern const size_t slotDeviceCreateInputLayout;
extern const size_t slotDeviceCreatePixelShader;
extern const size_t slotDeviceCreateRenderTargetView;
extern const size_t slotDeviceCreateSamplerState;
extern const size_t slotDeviceCreateShaderResourceView;
extern const size_t slotDeviceCreateTexture2D;
extern const size_t slotDeviceCreateVertexShader;
extern const size_t slotDeviceGetFeatureLevel;
extern const size_t slotSwapChainGetBuffer;
extern const size_t slotSwapChainPresent;
extern const size_t slotSwapChainRelease;
extern const size_t slotSwapChainSetFullscreenState;
extern const size_t slots;
#ifdef __cplusplus
}
#endif
