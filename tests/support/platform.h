#pragma once
// The Direct3D 11 implementation a test program was started on: Wine's
// OpenGL or Vulkan back end, at feature level 11_0 or 10_0, as the launcher's
// TESSOLV_PLATFORM names it. Unset (a program run once, or on Windows), it
// is whatever device the machine has, expected at feature level 11_0.
#include <d3d11.h>

#include <string>

namespace tessolv_test {

struct Platform {
    std::string name; // empty when none was asked for
    bool vulkan;
    D3D_FEATURE_LEVEL featureLevel;
    bool known;       // false for a name the suite does not know
};

Platform RequestedPlatform();

// Empty when the real device matches the platform asked for (or none was),
// else what differs. The back end shows in the process: Wine's Vulkan back end loads
// winevulkan.dll when it creates a device, its OpenGL back end does not.
std::string CheckPlatform(const Platform& platform);

} // namespace tessolv_test
