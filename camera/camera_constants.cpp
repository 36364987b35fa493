#include "camera/camera_constants.h"

#include <cstring>

#include "camera/matrix_math.h"

namespace {

// One unit of the view is one pixel of the 640 x 480 back buffer.
const float viewWidth = 640.0f;
const float viewHeight = 480.0f;
const float nearPlane = 0.1f;
const float farPlane = 100.0f;

// Orthographic projection for a right-handed view space, each value rounded
// to 32 bits at every step: 2/w, 2/h, r = 1/(n - f) and r * n.
Matrix4 OrthographicProjection()
{
    const float r = 1.0f / (nearPlane - farPlane);
    Matrix4 projection;
    projection.rows[0] = _mm_setr_ps(2.0f / viewWidth, 0.0f, 0.0f, 0.0f);
    projection.rows[1] = _mm_setr_ps(0.0f, 2.0f / viewHeight, 0.0f, 0.0f);
    projection.rows[2] = _mm_setr_ps(0.0f, 0.0f, r, 0.0f);
    projection.rows[3] = _mm_setr_ps(0.0f, 0.0f, r * nearPlane, 1.0f);
    return projection;
}

} // namespace

void InitCameraBuffer(ID3D11Device* device, ID3D11Buffer** cameraBuffer)
{
    *cameraBuffer = nullptr;
    if (!device)
        return;
    D3D11_BUFFER_DESC bufferDesc = {};
    bufferDesc.ByteWidth = 1024;
    bufferDesc.Usage = D3D11_USAGE_DYNAMIC;
    bufferDesc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    bufferDesc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    bufferDesc.MiscFlags = 0;
    bufferDesc.StructureByteStride = 0;
    device->CreateBuffer(&bufferDesc, nullptr, cameraBuffer);
}

void UpdateCameraConstants(ID3D11DeviceContext* immediateContext, ID3D11Buffer* cameraBuffer)
{
    if (!immediateContext)
        return;

    const Vector4 eye = _mm_setr_ps(0.0f, 0.0f, 10.0f, 0.0f);
    const Vector4 focus = _mm_setr_ps(0.0f, 0.0f, 0.0f, 0.0f);
    const Vector4 up = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);

    const Matrix4 projectionMatrix = OrthographicProjection();
    // The direction points from the focus to the eye: the look-to matrix is
    // left-handed, and this makes the view right-handed, looking down -z at
    // the origin with x to the right and y up.
    const Matrix4 viewMatrix = BuildLookToMatrix(eye, _mm_sub_ps(eye, focus), up);
    const Matrix4 cameraMatrix = MultiplyMatrices(viewMatrix, projectionMatrix);

    if (cameraBuffer) {
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (SUCCEEDED(immediateContext->Map(cameraBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) {
            std::memcpy(mapped.pData, &cameraMatrix, sizeof cameraMatrix);
            immediateContext->Unmap(cameraBuffer, 0);
        }
    }
    // Bound whether or not this frame's write happened; an empty slot is
    // harmless.
    immediateContext->VSSetConstantBuffers(0, 1, &cameraBuffer);
}
