#include "gfx/multisample.h"

#include <cfloat>

#include "gfx/release.h"

void InitMultisampleTargets(ID3D11Device* device, ID3D11DeviceContext* immediateContext,
                            ID3D11RenderTargetView** msaaRTV, ID3D11DepthStencilView** msaaDSV,
                            ID3D11Texture2D** msaaColorTexture, ID3D11Texture2D** resolveTexture,
                            ID3D11ShaderResourceView** resolveSRV, ID3D11SamplerState** pointSampler)
{
    *msaaColorTexture = nullptr;
    *resolveTexture = nullptr;
    *resolveSRV = nullptr;
    *pointSampler = nullptr;
    if (!device)
        return;

    // The highest quality the device offers for four colour samples serves
    // the depth target too. A device that offers none gets no four-sample
    // targets: count - 1 would wrap to a quality no device has.
    UINT qualityLevels = 0;
    device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &qualityLevels);
    const bool fourSamplesOffered = qualityLevels > 0;
    const UINT msaaQuality = qualityLevels - 1;

    D3D11_TEXTURE2D_DESC textureDesc = {};
    textureDesc.Width = 256;
    textureDesc.Height = 256;
    textureDesc.MipLevels = 1;
    textureDesc.ArraySize = 1;
    textureDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    textureDesc.SampleDesc.Count = 4;
    textureDesc.SampleDesc.Quality = msaaQuality;
    textureDesc.Usage = D3D11_USAGE_DEFAULT;
    // Bound as a shader resource too, though only the resolve ever reads it;
    // below feature level 10_0 a texture of more than one sample cannot be
    // a shader resource at all, and it is a render target alone there.
    textureDesc.BindFlags = D3D11_BIND_RENDER_TARGET;
    if (device->GetFeatureLevel() >= D3D_FEATURE_LEVEL_10_0)
        textureDesc.BindFlags |= D3D11_BIND_SHADER_RESOURCE;
    textureDesc.CPUAccessFlags = 0;
    textureDesc.MiscFlags = 0;
    if (fourSamplesOffered)
        device->CreateTexture2D(&textureDesc, nullptr, msaaColorTexture);
    if (*msaaColorTexture)
        device->CreateRenderTargetView(*msaaColorTexture, nullptr, msaaRTV);

    textureDesc.Format = DXGI_FORMAT_D24_UNORM_S8_UINT;
    textureDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    ID3D11Texture2D* msaaDepthTexture = nullptr;
    if (fourSamplesOffered)
        device->CreateTexture2D(&textureDesc, nullptr, &msaaDepthTexture);
    if (msaaDepthTexture)
        device->CreateDepthStencilView(msaaDepthTexture, nullptr, msaaDSV);
    // The view keeps the depth texture alive; nothing else needs it.
    ReleaseAndClear(msaaDepthTexture);

    textureDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    textureDesc.SampleDesc.Count = 1;
    textureDesc.SampleDesc.Quality = 0;
    textureDesc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    device->CreateTexture2D(&textureDesc, nullptr, resolveTexture);
    if (*resolveTexture)
        device->CreateShaderResourceView(*resolveTexture, nullptr, resolveSRV);

    D3D11_SAMPLER_DESC samplerDesc = {};
    samplerDesc.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    samplerDesc.AddressU = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    samplerDesc.MipLODBias = 0.0f;
    samplerDesc.MaxAnisotropy = 1;
    samplerDesc.ComparisonFunc = D3D11_COMPARISON_NEVER;
    samplerDesc.BorderColor[0] = 0.0f;
    samplerDesc.BorderColor[1] = 0.0f;
    samplerDesc.BorderColor[2] = 0.0f;
    samplerDesc.BorderColor[3] = 0.0f;
    samplerDesc.MinLOD = 0.0f;
    samplerDesc.MaxLOD = D3D11_FLOAT32_MAX;
    device->CreateSamplerState(&samplerDesc, pointSampler);

    // Never bound again: no pass sets a sampler of its own.
    if (immediateContext)
        immediateContext->PSSetSamplers(0, 1, pointSampler);
}

void ResolveMultisampleTarget(ID3D11DeviceContext* immediateContext, ID3D11Texture2D* resolveTexture,
                              ID3D11Texture2D* msaaColorTexture)
{
    if (!immediateContext || !resolveTexture || !msaaColorTexture)
        return;
    immediateContext->ResolveSubresource(resolveTexture, 0, msaaColorTexture, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
}
