#pragma once
// Test doubles at the platform boundary, for the cases a real object cannot
// show (a creation that must fail, a call that must be seen): an imported
// function of the test program is redirected through its import address
// table, a COM method through its object's virtual table. Both are undone
// when the hook goes out of scope.
#include <windows.h>
#include <unknwn.h>

#include <cstddef>

namespace tessolv_test {

// Redirects the calls this program makes to dll!function; a null dll means
// whichever module the program imports the function from (the C runtime's
// DLL differs between toolchains).
class ImportHook {
public:
    ImportHook(const char* dll, const char* function, void* replacement);
    ~ImportHook();
    ImportHook(const ImportHook&) = delete;
    ImportHook& operator=(const ImportHook&) = delete;

    template <class Function>
    Function* Original() const { return reinterpret_cast<Function*>(original_); }

private:
    void** slot_;
    void* original_;
};

// Redirects one method of every object that shares the virtual table of
// `object`. `slot` counts the table's entries from 0 (QueryInterface).
class MethodHook {
public:
    MethodHook(void* object, std::size_t slot, void* replacement);
    ~MethodHook();
    MethodHook(const MethodHook&) = delete;
    MethodHook& operator=(const MethodHook&) = delete;

    template <class Function>
    Function* Original() const { return reinterpret_cast<Function*>(original_); }

private:
    void** slot_;
    void* original_;
};

// The import descriptors of a module mapped as an image at `base`, one for
// each DLL it imports from, ended by an all-zero one; null for a module that
// imports nothing.
const IMAGE_IMPORT_DESCRIPTOR* ImportDescriptors(const BYTE* base);

// The reference count of a COM object, read with the AddRef/Release idiom.
ULONG RefCount(IUnknown* object);

} // namespace tessolv_test
