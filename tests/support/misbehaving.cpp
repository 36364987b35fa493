// A test program that misbehaves as TESSOLV_MISBEHAVE asks, for the cases
// on the tests' launcher:
//   hang-at-exit   hangs in its exit, after its case is listed or run, as a
//                  Wine process under load now and then does
//   crash-at-exit  crashes in its exit, after its case has passed
//   wait           its case waits until it is killed, having said "waiting"
//   dxvk-race      crashes in its exit, having said what Wine says of the
//                  fault that DXVK 2.6.2's own race leads to
// Unset, it lists or runs its one case and ends with 0.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Asked(const char* behaviour)
{
    const char* asked = std::getenv("TESSOLV_MISBEHAVE");
    return asked && std::strcmp(asked, behaviour) == 0;
}

} // namespace

TEST(Misbehaving, IsListed)
{
    if (Asked("wait")) {
        std::printf("waiting\n");
        std::fflush(stdout);
        Sleep(INFINITE);
    }
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (Asked("hang-at-exit"))
        std::atexit([] { Sleep(INFINITE); });
    if (Asked("dxvk-race"))
        std::fprintf(stderr, "wine: Unhandled page fault on read access to 0000002000000001 at address "
                             "000000017FF3A2B4 (thread 0124), starting debugger...\n");
    if (Asked("crash-at-exit") || Asked("dxvk-race"))
        std::atexit([] { *static_cast<volatile int*>(nullptr) = 1; });
    return RUN_ALL_TESTS();
}
