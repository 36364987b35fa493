// A test program that hangs in its exit, after its cases are listed or run,
// as a Wine process under load now and then does: for the launcher's guard
// on case listings.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

TEST(HangsAtExit, IsListed) {}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::atexit([] { Sleep(INFINITE); });
    return RUN_ALL_TESTS();
}
