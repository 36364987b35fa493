#pragma once

#include <d3d11.h>

#include <cstddef>

// Everything one render pass binds. Each interface field is null or holds one
// reference of the record's own, given up only by ReleaseRenderPasses.
struct RenderPass {
    ID3D11InputLayout* inputLayout;
    ID3D11VertexShader* vertexShader;
    ID3D11PixelShader* pixelShader;
    ID3D11Buffer* vertexBuffer;
    D3D11_VIEWPORT viewport;
    ID3D11RenderTargetView* renderTargetView;
    ID3D11DepthStencilView* depthStencilView;
};

// Zero-filled at program start and alive for the whole run; the index order
// is the order of release.
extern RenderPass renderPasses[2];
extern RenderPass& quadPass;
extern RenderPass& trianglePass;

// The whole content of one compiled shader object file in one heap block,
// owned by the caller and given back with free(). Empty: null and 0.
struct ShaderBytes {
    void* data;
    size_t size;
};

// Reads a file of the working directory whole. A file that cannot be opened,
// sized or read in full gives empty bytes.
ShaderBytes LoadShaderBytes(const char* fileName);

// What distinguishes one pass's initialisation from the other's.
struct RenderPassSetup {
    D3D11_VIEWPORT viewport;
    const char* pixelShaderFile;
    const char* vertexShaderFile;
    // The second vertex input element; the first is always the position,
    // three floats at offset 0.
    const char* secondSemantic;
    DXGI_FORMAT secondFormat;
    const void* vertices;
    UINT verticesSize;
};

// Fills the record's viewport, shaders, input layout and vertex buffer.
void InitRenderPass(ID3D11Device* device, RenderPass& pass, const RenderPassSetup& setup);

// Binds everything the record holds and clears its targets, ready to draw:
// every step of a pass up to its draw call but the view it shows.
void BeginRenderPass(ID3D11DeviceContext* immediateContext, const RenderPass& pass, const float clearColor[4],
                     UINT vertexStride);

// Draws the first `vertexCount` vertices of the pass's buffer, when the pass
// has a vertex shader to draw them with.
void DrawRenderPass(ID3D11DeviceContext* immediateContext, const RenderPass& pass, UINT vertexCount);

void ReleaseRenderPasses();
