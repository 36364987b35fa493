/*
 * Redirects calls by overwriting function pointers: ImportHook changes an entry of the program's
 * import address table, MethodHook an entry of a COM object's virtual table. Each constructor
 * saves the old pointer before writing the replacement and each destructor writes it back, so
 * hooks on the same slot must be undone in reverse order. An import that is not found, or a slot
 * that cannot be made writable, aborts the program.
 */
#include "tests/support/platform_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessolv_test {
namespace {

void Fail(const char* what, const char* name)
{
    std::fprintf(stderr, "platform hook: %s %s\n", what, name);
    std::abort();
}

void** FindImportSlot(const char* dll, const char* function)
{
    auto* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    const IMAGE_IMPORT_DESCRIPTOR* module = ImportDescriptors(base);
    for (; module && module->Name; ++module) {
        if (dll && _stricmp(reinterpret_cast<const char*>(base + module->Name), dll) != 0)
            continue;
        // The first array keeps the imported names, while the loader has filled the second with
        // addresses. Walking them in step leads from a name to the slot that calls go through.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

// Import and virtual tables live in read-only pages.
void WriteSlot(void** slot, void* value)
{
    DWORD oldProtection;
    if (!VirtualProtect(slot, sizeof(void*), PAGE_READWRITE, &oldProtection))
        Fail("cannot unprotect", "slot");
    *slot = value;
    // VirtualProtect fails without a place to store the previous protection, so oldProtection
    // serves again.
    VirtualProtect(slot, sizeof(void*), oldProtection, &oldProtection);
}

} // namespace

ImportHook::ImportHook(const char* dll, const char* function, void* replacement)
    : slot_(FindImportSlot(dll, function)), original_(nullptr)
{
    if (!slot_)
        Fail("the program does not import", function);
    original_ = *slot_;
    WriteSlot(slot_, replacement);
}

ImportHook::~ImportHook()
{
    WriteSlot(slot_, original_);
}

// A COM object begins with the pointer to its virtual table; slot 2, for example, is Release.
// original_ reads through slot_, so slot_ must stay declared first.
MethodHook::MethodHook(void* object, std::size_t slot, void* replacement)
    : slot_(*static_cast<void***>(object) + slot), original_(*slot_)
{
    WriteSlot(slot_, replacement);
}

MethodHook::~MethodHook()
{
    WriteSlot(slot_, original_);
}

const IMAGE_IMPORT_DESCRIPTOR* ImportDescriptors(const BYTE* base)
{
    auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0)
        return nullptr;
    return reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
}

ULONG RefCount(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}

} // namespace tessolv_test
