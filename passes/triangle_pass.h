#pragma once

#include <d3d11.h>

// The scene that gets anti-aliased: one triangle with a colour at each
// corner, into the 256 x 256 four-sample target.
void InitTrianglePass(ID3D11Device* device);
void DrawTrianglePass(ID3D11DeviceContext* immediateContext);
