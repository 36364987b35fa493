#pragma once

#include <d3d11.h>

// The 256 x 256 four-sample colour and depth targets, whose views go straight
// into the two slots given (the triangle pass record's, which alone holds
// them); the single-sample resolve texture with its shader-resource view;
// the point sampler, bound to pixel-shader sampler slot 0 once for the whole
// run. A view that is not made leaves its slot as it was.
void InitMultisampleTargets(ID3D11Device* device, ID3D11DeviceContext* immediateContext,
                            ID3D11RenderTargetView** msaaRTV, ID3D11DepthStencilView** msaaDSV,
                            ID3D11Texture2D** msaaColorTexture, ID3D11Texture2D** resolveTexture,
                            ID3D11ShaderResourceView** resolveSRV, ID3D11SamplerState** pointSampler);

// Combines the four samples of every pixel into the resolve texture.
void ResolveMultisampleTarget(ID3D11DeviceContext* immediateContext, ID3D11Texture2D* resolveTexture,
                              ID3D11Texture2D* msaaColorTexture);
