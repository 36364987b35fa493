// The built program as Windows sees it before it runs: the DLLs it imports,
// its application manifest and its version resource, read from the file
// build/bin/tessolv.exe itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "tests/support/platform_hooks.h"

using tessolv_test::ImportDescriptors;

namespace {

// The program as an image mapped for reading only: its resources and import
// table at their addresses, no code run.
class ProgramFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = LoadLibraryExW(L"tessolv.exe", nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(image, nullptr) << "run from build/bin";
        // The low bits of a data-file module's handle mark it as such.
        base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~static_cast<ULONG_PTR>(3));
    }
    void TearDown() override
    {
        if (image)
            FreeLibrary(image);
    }

    HMODULE image = nullptr;
    const BYTE* base = nullptr;
};

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST_F(ProgramFile, ImportsOnlyWhatEveryWindowsWithDirect3D11Has)
{
    const IMAGE_IMPORT_DESCRIPTOR* module = ImportDescriptors(base);
    ASSERT_NE(module, nullptr);
    std::set<std::string> dlls;
    for (; module->Name; ++module)
        dlls.insert(Lower(reinterpret_cast<const char*>(base + module->Name)));
    // The C and C++ runtimes are linked in; msvcrt.dll is the system's own C
    // runtime, part of every Windows, which MinGW-w64's runtime builds on.
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "d3d11.dll", "msvcrt.dll"};
    for (const std::string& dll : dlls)
        EXPECT_TRUE(allowed.count(dll)) << "imports " << dll;
    EXPECT_TRUE(dlls.count("d3d11.dll"));
}

TEST_F(ProgramFile, CarriesAManifestForDpiAwarenessTheInvokerAndTheWindowsVersions)
{
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no manifest resource 1 of type RT_MANIFEST";
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(image, found)));
    const std::string manifest(bytes, SizeofResource(image, found));
    for (const char* wanted : {
             "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
             "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>",
             "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", // Windows 7
             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", // Windows 8
             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", // Windows 8.1
             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", // Windows 10 and 11
         })
        EXPECT_NE(manifest.find(wanted), std::string::npos) << "the manifest lacks " << wanted;
}

TEST_F(ProgramFile, HasTheProductNameAndTheProjectVersionInItsVersionResource)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(L"tessolv.exe", &ignored);
    ASSERT_GT(size, 0u) << "no version resource";
    std::vector<BYTE> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(L"tessolv.exe", 0, size, info.data()));

    // Tools that show the version strings find their block through the
    // Translation entry: a language and a code page, four hex digits each.
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT translationBytes = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                               &translationBytes));
    ASSERT_EQ(translationBytes, sizeof(Translation)) << "one language";
    EXPECT_EQ(translations[0].language, 0x0409) << "US English";
    EXPECT_EQ(translations[0].codePage, 1200) << "Unicode";
    wchar_t block[32];
    swprintf(block, 32, L"\\StringFileInfo\\%04x%04x\\", translations[0].language, translations[0].codePage);

    auto value = [&](const wchar_t* name) {
        const std::wstring path = std::wstring(block) + name;
        wchar_t* text = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length) || !text)
            return std::wstring();
        return std::wstring(text);
    };
    const std::wstring version = TESSOLV_VERSION;
    EXPECT_EQ(value(L"ProductName"), L"Tessolv");
    EXPECT_EQ(value(L"ProductVersion"), version);
    EXPECT_EQ(value(L"FileVersion"), version);
    EXPECT_FALSE(value(L"FileDescription").empty());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed->dwProductVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed->dwProductVersionLS));
    EXPECT_EQ(numbers, version);
}

} // namespace
