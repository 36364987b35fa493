/*
 * Turns the TESSOLV_PLATFORM setting into an expected implementation and feature level, then
 * creates a real device to compare with them. RequestedPlatform looks the name up in a fixed
 * table; CheckPlatform takes its result and returns a text of the differences, empty when there
 * are none. The implementation is judged from the DLLs loaded in the process.
 */
#include "tests/support/platform.h"

#include <cstdlib>
#include <cstring>

#include "gfx/device.h"

namespace tessolv_test {
namespace {

const Platform platforms[] = {
    {"gl-11_0", Implementation::WineOpenGL, D3D_FEATURE_LEVEL_11_0, true},
    {"gl-10_0", Implementation::WineOpenGL, D3D_FEATURE_LEVEL_10_0, true},
    {"vulkan-11_0", Implementation::WineVulkan, D3D_FEATURE_LEVEL_11_0, true},
    {"vulkan-10_0", Implementation::WineVulkan, D3D_FEATURE_LEVEL_10_0, true},
    {"dxvk-11_0", Implementation::Dxvk, D3D_FEATURE_LEVEL_11_0, true},
    {"dxvk-10_0", Implementation::Dxvk, D3D_FEATURE_LEVEL_10_0, true},
    {"dxvk-9_3", Implementation::Dxvk, D3D_FEATURE_LEVEL_9_3, true},
};

std::string LevelName(D3D_FEATURE_LEVEL level)
{
    switch (level) {
    case D3D_FEATURE_LEVEL_11_0: return "11_0";
    case D3D_FEATURE_LEVEL_10_1: return "10_1";
    case D3D_FEATURE_LEVEL_10_0: return "10_0";
    case D3D_FEATURE_LEVEL_9_3: return "9_3";
    default: return "another";
    }
}

const char* ImplementationName(Implementation implementation)
{
    switch (implementation) {
    case Implementation::WineOpenGL: return "Wine's OpenGL back end";
    case Implementation::WineVulkan: return "Wine's Vulkan back end";
    case Implementation::Dxvk: return "DXVK";
    default: return "any";
    }
}

bool IsWineBuiltin(HMODULE module)
{
    static const char mark[] = "Wine builtin DLL";
    // A module handle is the address the image is mapped at, and its DOS header takes the first
    // 0x40 bytes. The mark's closing zero is left out of the comparison.
    return module && std::memcmp(reinterpret_cast<const char*>(module) + 0x40, mark, sizeof mark - 1) == 0;
}

} // namespace

Platform RequestedPlatform()
{
    const char* asked = std::getenv("TESSOLV_PLATFORM");
    if (!asked || !*asked)
        return {"", Implementation::Any, D3D_FEATURE_LEVEL_11_0, true};
    for (const Platform& platform : platforms)
        if (platform.name == asked)
            return platform;
    // The unknown name is kept so that a message can quote it.
    return {asked, Implementation::Any, D3D_FEATURE_LEVEL_11_0, false};
}

std::string CheckPlatform(const Platform& platform)
{
    if (!platform.known)
        return "TESSOLV_PLATFORM names no platform of the suite";
    // With no platform asked for there is nothing to compare, so this returns before creating a
    // device.
    if (platform.name.empty())
        return "";
    // The levels the program asks for, in its order.
    ID3D11Device* device = nullptr;
    D3D_FEATURE_LEVEL got = D3D_FEATURE_LEVEL_9_1;
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, featureLevels, featureLevelCount,
                                 D3D11_SDK_VERSION, &device, &got, nullptr)))
        return "no hardware device could be created";
    // Asked while the device lives: Wine's back end unloads its library with
    // the last device.
    Implementation made = Implementation::Dxvk;
    // DXVK runs on Vulkan too, so winevulkan.dll tells the back ends apart only once the mark has
    // shown that d3d11.dll is Wine's.
    if (IsWineBuiltin(GetModuleHandleW(L"d3d11.dll")))
        made = GetModuleHandleW(L"winevulkan.dll") ? Implementation::WineVulkan : Implementation::WineOpenGL;
    device->Release();
    std::string wrong;
    // Differences are gathered rather than returned one by one, so a single message can name both
    // a wrong level and a wrong implementation.
    if (got != platform.featureLevel)
        wrong += "the device has feature level " + LevelName(got) + ", not " + LevelName(platform.featureLevel) +
                 "; ";
    if (made != platform.implementation)
        wrong += std::string("the device was made by ") + ImplementationName(made) + ", not by " +
                 ImplementationName(platform.implementation) + "; ";
    return wrong;
}

} // namespace tessolv_test
