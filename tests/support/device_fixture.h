#pragma once
// A real Direct3D 11 device (Wine's) with a swap chain on a window of the
// tests' own, made through the platform doubles so that every call
// on it can be counted or made to fail.
#include <gtest/gtest.h>

#include <d3d11.h>
#include <dxgi.h>

#include <cstdint>
#include <vector>

#include "tests/support/d3d_doubles.h"
#include "tools/shared/readback.h"

namespace tessolv_test {

// What the back buffer of the doubles' last swap chain holds now, as
// ReadTexels gives it.
std::vector<uint8_t> ReadBackBuffer(D3DDoubles& doubles);

struct Picture {
    std::vector<uint8_t> backBuffer; // 640 x 480
    std::vector<uint8_t> resolved;   // 256 x 256
};

// What the frame being presented put on the back buffer, and the texture the
// quad pass sampled (it is still bound to pixel-shader resource slot 0).
Picture CapturePicture(D3DDoubles& doubles);

class RealDevice : public ::testing::Test {
protected:
    void SetUp() override;
    // Clears the context's state, releases both pass records and the
    // fixture's objects, and expects no reference to the device left.
    void TearDown() override;

    std::vector<uint8_t> ReadTexture(ID3D11Resource* texture) { return ReadTexels(device, context, texture); }
    std::vector<uint8_t> ReadBuffer(ID3D11Buffer* buffer, UINT size) { return ReadBytes(device, context, buffer, size); }

    D3DDoubles doubles;
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    IDXGISwapChain* swapChain = nullptr;
    HWND window = nullptr;
};

} // namespace tessolv_test
