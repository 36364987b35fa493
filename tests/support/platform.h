#pragma once
// The Direct3D 11 implementation a test program was started on: Wine's
// OpenGL or Vulkan back end, at feature level 11_0 or 10_0, as the launcher's
// TESSOLV_PLATFORM names it (gl-11_0 when unset).
#include <d3d11.h>

#include <string>

namespace tessolv_test {

struct Platform {
    std::string name;
    bool vulkan;
    D3D_FEATURE_LEVEL featureLevel;
};

// The platform asked for; a name the suite does not know gives an empty
// name.
Platform RequestedPlatform();

// Empty when the real device matches the platform asked for, else what
// differs. The back end shows in the process: Wine's Vulkan back end loads
// winevulkan.dll when it creates a device, its OpenGL back end does not.
std::string CheckPlatform(const Platform& platform);

} // namespace tessolv_test
