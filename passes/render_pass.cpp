#include "passes/render_pass.h"

#include <cstdio>
#include <cstdlib>

#include "gfx/release.h"

RenderPass renderPasses[2];
RenderPass& quadPass = renderPasses[0];
RenderPass& trianglePass = renderPasses[1];

ShaderBytes LoadShaderBytes(const char* fileName)
{
    ShaderBytes bytes = {nullptr, 0};
    FILE* file = nullptr;
    if (fopen_s(&file, fileName, "rb") != 0 || !file)
        return bytes;

    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (size > 0) {
        void* block = std::malloc(static_cast<size_t>(size));
        std::rewind(file);
        if (block && std::fread(block, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size)) {
            bytes.data = block;
            bytes.size = static_cast<size_t>(size);
        } else {
            std::free(block);
        }
    }
    std::fclose(file);
    return bytes;
}

void InitRenderPass(ID3D11Device* device, RenderPass& pass, const RenderPassSetup& setup)
{
    pass.viewport = setup.viewport;
    if (!device)
        return;

    ShaderBytes pixelShaderBytes = LoadShaderBytes(setup.pixelShaderFile);
    device->CreatePixelShader(pixelShaderBytes.data, pixelShaderBytes.size, nullptr, &pass.pixelShader);
    std::free(pixelShaderBytes.data);

    // The vertex shader's bytes also carry the input signature the layout is
    // checked against, so they are kept until the layout exists.
    ShaderBytes vertexShaderBytes = LoadShaderBytes(setup.vertexShaderFile);
    device->CreateVertexShader(vertexShaderBytes.data, vertexShaderBytes.size, nullptr, &pass.vertexShader);

    const D3D11_INPUT_ELEMENT_DESC inputElements[2] = {
        {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
        {setup.secondSemantic, 0, setup.secondFormat, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
    };
    device->CreateInputLayout(inputElements, 2, vertexShaderBytes.data, vertexShaderBytes.size, &pass.inputLayout);
    std::free(vertexShaderBytes.data);

    D3D11_BUFFER_DESC bufferDesc = {};
    bufferDesc.ByteWidth = setup.verticesSize;
    bufferDesc.Usage = D3D11_USAGE_DEFAULT;
    bufferDesc.BindFlags = D3D11_BIND_VERTEX_BUFFER;
    bufferDesc.CPUAccessFlags = 0;
    bufferDesc.MiscFlags = 0;
    bufferDesc.StructureByteStride = 0;
    D3D11_SUBRESOURCE_DATA initialData = {};
    initialData.pSysMem = setup.vertices;
    initialData.SysMemPitch = 0;
    initialData.SysMemSlicePitch = 0;
    device->CreateBuffer(&bufferDesc, &initialData, &pass.vertexBuffer);
}

void BeginRenderPass(ID3D11DeviceContext* immediateContext, const RenderPass& pass, const float clearColor[4],
                     UINT vertexStride)
{
    ID3D11ShaderResourceView* noView = nullptr;
    immediateContext->PSSetShaderResources(0, 1, &noView);
    immediateContext->RSSetViewports(1, &pass.viewport);
    immediateContext->OMSetRenderTargets(1, &pass.renderTargetView, pass.depthStencilView);
    // The clear calls require a view; a pass whose target is missing still
    // binds and draws with what it has.
    if (pass.renderTargetView)
        immediateContext->ClearRenderTargetView(pass.renderTargetView, clearColor);
    if (pass.depthStencilView)
        immediateContext->ClearDepthStencilView(pass.depthStencilView, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL,
                                                1.0f, 0);
    immediateContext->IASetInputLayout(pass.inputLayout);
    immediateContext->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    const UINT offset = 0;
    immediateContext->IASetVertexBuffers(0, 1, &pass.vertexBuffer, &vertexStride, &offset);
    immediateContext->VSSetShader(pass.vertexShader, nullptr, 0);
    immediateContext->PSSetShader(pass.pixelShader, nullptr, 0);
}

void DrawRenderPass(ID3D11DeviceContext* immediateContext, const RenderPass& pass, UINT vertexCount)
{
    // Direct3D 11 has no draw without a vertex shader: Windows drops such a
    // draw, and Wine's Vulkan back end ends the process on it. A pass whose
    // vertex shader could not be made has bound and cleared, and draws
    // nothing.
    if (pass.vertexShader)
        immediateContext->Draw(vertexCount, 0);
}

void ReleaseRenderPasses()
{
    for (RenderPass& pass : renderPasses) {
        ReleaseAndClear(pass.inputLayout);
        ReleaseAndClear(pass.vertexShader);
        ReleaseAndClear(pass.pixelShader);
        ReleaseAndClear(pass.vertexBuffer);
        ReleaseAndClear(pass.renderTargetView);
        ReleaseAndClear(pass.depthStencilView);
    }
}
