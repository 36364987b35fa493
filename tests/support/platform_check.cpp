// Linked into every Windows test program: before any case runs, the device
// must be the one the platform's name promises, so that a setting Wine
// ignored fails every case loudly instead of passing them on the default
// implementation. A failed environment would only make GoogleTest skip the
// cases, which CTest counts as no failure, so the program ends at once with
// status 1 instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/platform.h"

namespace {

class PlatformCheck : public ::testing::Environment {
public:
    void SetUp() override
    {
        const tessolv_test::Platform platform = tessolv_test::RequestedPlatform();
        const std::string wrong = tessolv_test::CheckPlatform(platform);
        if (!wrong.empty()) {
            std::printf("not the platform %s asked for: %s\n", platform.name.c_str(), wrong.c_str());
            std::fflush(stdout);
            std::exit(1);
        }
    }
};

const ::testing::Environment* const platformCheck = ::testing::AddGlobalTestEnvironment(new PlatformCheck);

} // namespace
