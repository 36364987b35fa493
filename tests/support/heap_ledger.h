#pragma once
// The blocks this program's code takes from the C runtime's heap, and which
// of them it gives back, while the ledger records. Through the program's
// imports of malloc and free; the C++ runtime is linked in, so its operator
// new comes through the same malloc. One ledger at a time.
#include <cstddef>
#include <vector>

#include "tests/support/platform_hooks.h"

namespace tessolv_test {

class HeapLedger {
public:
    HeapLedger();
    ~HeapLedger();
    HeapLedger(const HeapLedger&) = delete;
    HeapLedger& operator=(const HeapLedger&) = delete;

    // Starts recording afresh, forgetting what was recorded before.
    void Start();
    void Stop();

    // Blocks taken while recording, however many.
    int Taken() const;
    // The sizes of the first blocks taken (up to 64), in order.
    std::vector<size_t> TakenSizes() const;
    // Of those, the ones not given back.
    int Held() const;

private:
    ImportHook mallocHook_;
    ImportHook freeHook_;
};

} // namespace tessolv_test
