/*
 * Swaps the program's malloc and free imports for functions that note blocks in a file-wide table
 * while recording is on, and pass each call to the C runtime. The constructor installs both hooks
 * and publishes them to those functions through two pointers. Start, Stop and the counting methods
 * work on that same shared state, which has no lock.
 */
#include "tests/support/heap_ledger.h"

#include <cstdlib>

namespace tessolv_test {
namespace {

// Fixed arrays: the ledger must not allocate from the heap it watches.
struct Block {
    void* address;
    size_t size;
    bool held;
};
const int kept = 64;
bool recording = false;
Block blocks[kept];
int taken = 0;
ImportHook* mallocHook = nullptr;
ImportHook* freeHook = nullptr;

void* __cdecl LedgerMalloc(size_t size)
{
    void* block = mallocHook->Original<void*(size_t)>()(size);
    if (recording && block) {
        // The count goes on past the table: after 70 blocks Taken() gives 70 while 64 entries
        // exist, so loops over the table check both bounds.
        if (taken < kept)
            blocks[taken] = {block, size, true};
        ++taken;
    }
    return block;
}

void __cdecl LedgerFree(void* block)
{
    // An address the heap has reused can stand in several entries, and the free marks each of
    // them.
    if (recording)
        for (int i = 0; i < taken && i < kept; ++i)
            if (blocks[i].address == block)
                blocks[i].held = false;
    freeHook->Original<void(void*)>()(block);
}

} // namespace

HeapLedger::HeapLedger()
    : mallocHook_(nullptr, "malloc", reinterpret_cast<void*>(&LedgerMalloc)),
      freeHook_(nullptr, "free", reinterpret_cast<void*>(&LedgerFree))
{
    mallocHook = &mallocHook_;
    freeHook = &freeHook_;
}

HeapLedger::~HeapLedger()
{
    recording = false;
    mallocHook = nullptr;
    freeHook = nullptr;
}

void HeapLedger::Start()
{
    taken = 0;
    recording = true;
}

void HeapLedger::Stop()
{
    recording = false;
}

int HeapLedger::Taken() const
{
    return taken;
}

std::vector<size_t> HeapLedger::TakenSizes() const
{
    std::vector<size_t> sizes;
    for (int i = 0; i < taken && i < kept; ++i)
        sizes.push_back(blocks[i].size);
    return sizes;
}

int HeapLedger::Held() const
{
    int held = 0;
    for (int i = 0; i < taken && i < kept; ++i)
        held += blocks[i].held ? 1 : 0;
    return held;
}

} // namespace tessolv_test
