#pragma once

#include <d3d11.h>

// The resolved image on screen: a 256 x 256 square in the middle of the
// back buffer, one texel per pixel.
void InitQuadPass(ID3D11Device* device);

// The quad pass draws into the back buffer's views and keeps a reference of
// its own to each; a missing view stays null in the record.
void HandOverBackBufferViews(ID3D11RenderTargetView* backBufferRTV, ID3D11DepthStencilView* backBufferDSV);

// Draws with `shownView` in pixel-shader resource slot 0 and leaves it
// bound there; the next triangle pass empties the slot.
void DrawQuadPass(ID3D11DeviceContext* immediateContext, ID3D11ShaderResourceView* shownView);
