#pragma once
// The Direct3D 11 implementation a test program was started on, as the
// launcher's TESSOLV_PLATFORM names it: Wine's own (wined3d) on its OpenGL
// or its Vulkan back end, at feature level 11_0 or 10_0, or DXVK at 11_0,
// 10_0 or 9_3. Unset (a program run once, or on Windows), it is whatever
// device the machine has, expected at feature level 11_0.
#include <d3d11.h>

#include <string>

namespace tessolv_test {

enum class Implementation { Any, WineOpenGL, WineVulkan, Dxvk };

struct Platform {
    std::string name; // empty when none was asked for
    Implementation implementation;
    D3D_FEATURE_LEVEL featureLevel;
    bool known;       // false for a name the suite does not know
};

Platform RequestedPlatform();

// Empty when the real device matches the platform asked for (or none was),
// else what differs. Which implementation made the device shows in the
// process: Wine marks each of its own DLLs as "Wine builtin DLL" right after
// the DOS header, which DXVK's d3d11.dll does not carry; Wine's Vulkan back
// end loads winevulkan.dll when it creates a device, its OpenGL back end
// does not.
std::string CheckPlatform(const Platform& platform);

} // namespace tessolv_test
