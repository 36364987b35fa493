/*
 * Builds a temporary folder of four shader files, each copied, swapped, emptied, filled with
 * garbage or left out as the caller's map says, and lets a test make it the current directory. The
 * directory found at construction is both the source of the copies and the place Leave returns to.
 */
#include "tests/support/shader_files.h"

#include <windows.h>

#include <cstdio>

namespace tessolv_test {
namespace {

const char* const shaderFiles[] = {"vs.cso", "ps.cso", "vs_tex.cso", "ps_tex.cso"};

bool WriteBytes(const std::string& path, const std::vector<char>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closing flushes buffered bytes and can fail too. It comes first in the expression so that
    // the file is closed even after a short write.
    return std::fclose(file) == 0 && ok;
}

std::string CurrentDirectory()
{
    char path[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, path);
    return path;
}

} // namespace

// A file that cannot be opened gives the same empty result as an empty one.
std::vector<char> FileBytes(const std::string& path)
{
    std::vector<char> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return bytes;
}

ShaderFileSet::ShaderFileSet(const std::map<std::string, std::string>& replaced) : home_(CurrentDirectory())
{
    // A folder that nothing before this case wrote: Wine reuses process
    // ids, and a case that crashed leaves its folder and files behind.
    char temp[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, temp))
        return;
    const std::string stem = std::string(temp) + "tessolv-shaders-" + std::to_string(GetCurrentProcessId()) + "-";
    // Only a name already in use leads on to the next number; any other failure gives up with
    // directory_ empty.
    for (unsigned n = 0; directory_.empty() && n < 1000; ++n) {
        const std::string candidate = stem + std::to_string(n);
        if (CreateDirectoryA(candidate.c_str(), nullptr))
            directory_ = candidate;
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
    if (directory_.empty())
        return;
    written_ = true;
    for (const char* name : shaderFiles) {
        auto it = replaced.find(name);
        // An entry from ps.cso to vs.cso stores the bytes of vs.cso under the name ps.cso; a name
        // without an entry is copied from itself.
        const std::string what = it == replaced.end() ? name : it->second;
        if (what == "missing")
            continue;
        const std::vector<char> bytes = what == "empty"     ? std::vector<char>()
                                        : what == "garbage" ? std::vector<char>(1000, '\x5A')
                                                            : FileBytes(home_ + "\\" + what);
        // The write stands before the && so that later files are still written after one has
        // failed.
        written_ = WriteBytes(directory_ + "\\" + name, bytes) && written_;
    }
}

ShaderFileSet::~ShaderFileSet()
{
    // Windows does not remove a directory that is a process's current one, so the test's folder is
    // left first.
    Leave();
    if (directory_.empty())
        return;
    // The folder must be empty to be removed. Deleting a file that was left out fails without
    // harm.
    for (const char* name : shaderFiles)
        DeleteFileA((directory_ + "\\" + name).c_str());
    RemoveDirectoryA(directory_.c_str());
}

bool ShaderFileSet::Enter()
{
    return written_ && SetCurrentDirectoryA(directory_.c_str()) != FALSE;
}

void ShaderFileSet::Leave()
{
    SetCurrentDirectoryA(home_.c_str());
}

} // namespace tessolv_test
