#pragma once

#include <d3d11.h>

// The fixed orthographic camera: view x projection, written each frame into
// the first 64 bytes of a constant buffer bound to vertex-shader slot 0.
void InitCameraBuffer(ID3D11Device* device, ID3D11Buffer** cameraBuffer);
void UpdateCameraConstants(ID3D11DeviceContext* immediateContext, ID3D11Buffer* cameraBuffer);
