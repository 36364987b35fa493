// The camera constant buffer on the real device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "camera/camera_constants.h"
#include "gfx/release.h"
#include "tests/support/device_fixture.h"

using namespace tessolv_test;

namespace {

// View x projection as 32-bit words in memory order; every 0 is +0.
const uint32_t cameraWords[16] = {0x3B4CCCCD, 0, 0, 0, 0, 0x3B888889, 0, 0,
                                  0, 0, 0xBC240106, 0, 0, 0, 0x3DCAF478, 0x3F800000};

// Holds the buffer under test, so that its reference is released even when an ASSERT ends a test
// early; googletest runs TearDown then too.
class CameraBuffer : public RealDevice {
protected:
    void TearDown() override
    {
        ReleaseAndClear(cameraBuffer);
        RealDevice::TearDown();
    }
    // VSGetConstantBuffers adds a reference to what it returns. It is dropped at once, so the
    // result serves for comparing pointers only.
    ID3D11Buffer* BoundToSlot0()
    {
        ID3D11Buffer* bound = nullptr;
        context->VSGetConstantBuffers(0, 1, &bound);
        if (bound)
            bound->Release();
        return bound;
    }
    ID3D11Buffer* cameraBuffer = nullptr;
};

TEST_F(CameraBuffer, EveryFrameWritesTheCameraMatrixAndBindsTheBuffer)
{
    D3D11_BUFFER_DESC asked = {};
    // Starts as true so that the check below fails if no CreateBuffer call was seen, instead of
    // passing by default.
    bool withData = true;
    struct MapCall {
        UINT subresource;
        D3D11_MAP type;
        UINT flags;
    };
    std::vector<MapCall> maps;
    doubles.onCall = [&](Method method, void*, const void* arguments) {
        if (method == Method::CreateBuffer) {
            const auto& a = Arguments<const D3D11_BUFFER_DESC*, const D3D11_SUBRESOURCE_DATA*, ID3D11Buffer**>(
                arguments);
            asked = *std::get<0>(a);
            withData = std::get<1>(a) != nullptr;
        }
        if (method == Method::Map) {
            const auto& a = Arguments<ID3D11Resource*, UINT, D3D11_MAP, UINT, D3D11_MAPPED_SUBRESOURCE*>(arguments);
            // The member is read when the call happens, so the hook can be set while it is still
            // null. Maps of other resources are not counted.
            if (std::get<0>(a) == cameraBuffer)
                maps.push_back({std::get<1>(a), std::get<2>(a), std::get<3>(a)});
        }
    };
    InitCameraBuffer(device, &cameraBuffer);
    ASSERT_NE(cameraBuffer, nullptr);
    EXPECT_EQ(asked.ByteWidth, 1024u);
    EXPECT_EQ(asked.Usage, D3D11_USAGE_DYNAMIC);
    EXPECT_EQ(asked.BindFlags, static_cast<UINT>(D3D11_BIND_CONSTANT_BUFFER));
    EXPECT_EQ(asked.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_WRITE));
    EXPECT_EQ(asked.MiscFlags, 0u);
    EXPECT_EQ(asked.StructureByteStride, 0u);
    EXPECT_FALSE(withData);

    for (int frame = 0; frame < 3; ++frame) {
        maps.clear();
        const int unmaps = doubles.Calls(Method::Unmap);
        UpdateCameraConstants(context, cameraBuffer);
        ASSERT_EQ(maps.size(), 1u);
        EXPECT_EQ(maps[0].subresource, 0u);
        // A discarding map hands back memory with undefined content, so the matrix must be written
        // in full every frame; hence the comparison inside the loop.
        EXPECT_EQ(maps[0].type, D3D11_MAP_WRITE_DISCARD);
        EXPECT_EQ(maps[0].flags, 0u);
        EXPECT_EQ(doubles.Calls(Method::Unmap), unmaps + 1);
        EXPECT_EQ(BoundToSlot0(), cameraBuffer);

        // Sixteen words of 4 bytes make 64, the front of the 1024-byte buffer. Comparing bytes
        // rather than floats also tells +0 from -0.
        const std::vector<uint8_t> bytes = ReadBuffer(cameraBuffer, 64);
        ASSERT_EQ(bytes.size(), 64u);
        EXPECT_EQ(std::memcmp(bytes.data(), cameraWords, 64), 0) << "frame " << frame;
    }
    // The hook writes to this test's locals by reference and must not outlive them.
    doubles.onCall = nullptr;
}

TEST_F(CameraBuffer, AFailedMappingSkipsTheCopyButNotTheBinding)
{
    InitCameraBuffer(device, &cameraBuffer);
    // The count so far plus one picks the very next Map call; the one after it succeeds again.
    doubles.Fail(Method::Map, doubles.Calls(Method::Map) + 1);
    const int unmaps = doubles.Calls(Method::Unmap);
    UpdateCameraConstants(context, cameraBuffer);
    EXPECT_EQ(doubles.Calls(Method::Unmap), unmaps) << "no unmap of a mapping that failed";
    EXPECT_EQ(BoundToSlot0(), cameraBuffer);

    // The next frame tries again and writes.
    UpdateCameraConstants(context, cameraBuffer);
    EXPECT_EQ(doubles.Calls(Method::Unmap), unmaps + 1);
    const std::vector<uint8_t> bytes = ReadBuffer(cameraBuffer, 64);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(std::memcmp(bytes.data(), cameraWords, 64), 0);
}

TEST_F(CameraBuffer, AMissingBufferIsNeverMappedAndTheSlotIsLeftEmpty)
{
    doubles.Fail(Method::CreateBuffer, doubles.Calls(Method::CreateBuffer) + 1);
    InitCameraBuffer(device, &cameraBuffer);
    ASSERT_EQ(cameraBuffer, nullptr);
    const int maps = doubles.Calls(Method::Map);
    UpdateCameraConstants(context, cameraBuffer);
    EXPECT_EQ(doubles.Calls(Method::Map), maps);
    // An empty slot would also fit an update that bound nothing; the count shows the call was
    // made. It is a total, so neither the setup nor InitCameraBuffer may bind.
    EXPECT_EQ(doubles.Calls(Method::VSSetConstantBuffers), 1);
    EXPECT_EQ(BoundToSlot0(), nullptr);
}

} // namespace
