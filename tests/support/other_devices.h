#pragma once
// Doubles of Windows devices these machines do not have, standing over the
// real device through D3DDoubles::intercept: a device of feature level 9_3
// that holds every call to Direct3D's documented 10Level9 rules, and a
// driver that offers several quality levels for four samples. Both pass
// every call they allow on to the real device.
#include <d3d11.h>

#include <string>
#include <vector>

#include "tests/support/d3d_doubles.h"

namespace tessolv_test {

class Level9Device;

// One documented rule of feature level 9_3: the method it constrains, what
// it forbids, where Direct3D's documentation says so, and the test of a
// call's arguments (as D3DDoubles hands them over) against it.
struct Level9Rule {
    Method method;
    const char* forbids;
    const char* documented;
    bool (*breaks)(const void* arguments, const Level9Device& device);
};

// Every rule the 10Level9 double applies, one entry each.
const std::vector<Level9Rule>& Level9Rules();

// Says feature level 9_3, from device creation and from GetFeatureLevel, and
// refuses every call a rule forbids as Direct3D refuses it: a creation with
// E_INVALIDARG and a null object, a binding by leaving it undone.
class Level9Device {
public:
    explicit Level9Device(D3DDoubles& doubles);
    ~Level9Device();
    Level9Device(const Level9Device&) = delete;
    Level9Device& operator=(const Level9Device&) = delete;

    // Four samples of D24_UNORM_S8_UINT, and of R8G8B8A8_UNORM, are optional
    // at 9_3: a device without them reports no quality level for them and
    // refuses a texture of them.
    bool fourSampleDepth = true;
    bool fourSampleColour = true;
    // False lets every call through to the real device, to show what it
    // does with a call the rules forbid.
    bool enforced = true;
    // What each refused call broke (its rule's `forbids`), in order.
    std::vector<std::string> refused;

private:
    D3DDoubles& doubles_;
};

// A driver that offers `levels` quality levels for four samples of every
// format, over a real device that offers one: four-sample textures asked for
// at a quality below `levels` are made at the real device's quality 0, and
// those asked for at `levels` or above are refused, as every driver refuses
// them.
class SeveralQualityLevels {
public:
    SeveralQualityLevels(D3DDoubles& doubles, UINT levels);
    ~SeveralQualityLevels();
    SeveralQualityLevels(const SeveralQualityLevels&) = delete;
    SeveralQualityLevels& operator=(const SeveralQualityLevels&) = delete;

    // The quality each four-sample texture was asked for, in order.
    std::vector<UINT> askedQualities;

private:
    D3DDoubles& doubles_;
    UINT levels_;
    D3D11_TEXTURE2D_DESC made_ = {};
};

} // namespace tessolv_test
