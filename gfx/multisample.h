#pragma once

#include <d3d11.h>

#include "passes/render_pass.h"

// The 256 x 256 four-sample colour and depth targets, whose views go straight
// into the triangle pass record; the single-sample resolve texture with its
// shader-resource view; the point sampler, bound to pixel-shader sampler
// slot 0 once for the whole run.
void InitMultisampleTargets(ID3D11Device* device, ID3D11DeviceContext* immediateContext, RenderPass& trianglePass,
                            ID3D11Texture2D** msaaColorTexture, ID3D11Texture2D** resolveTexture,
                            ID3D11ShaderResourceView** resolveSRV, ID3D11SamplerState** pointSampler);

// Combines the four samples of every pixel into the resolve texture.
void ResolveMultisampleTarget(ID3D11DeviceContext* immediateContext, ID3D11Texture2D* resolveTexture,
                              ID3D11Texture2D* msaaColorTexture);
