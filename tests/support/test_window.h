#pragma once
// A window of the tests' own for a device and swap chain, made without the
// program's window code, so that the tests below the application shell
// depend on nothing of it: 640 x 480 client pixels, shown without taking
// the focus.
#include <windows.h>

namespace tessolv_test {

HWND CreateTestWindow();

} // namespace tessolv_test
