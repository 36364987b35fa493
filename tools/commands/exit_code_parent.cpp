// The parent the program and every test program run under on Wine: it
// starts the rest of its command line as a child with its own standard handles, waits for it,
// and writes the child's exit code, as Windows reports it, to the file that
// TESSOLV_EXIT_CODE_FILE names, before it exits with that code itself.
//
//   exit_code_parent PROGRAM [ARGUMENTS...]
//
// Wine's server kills a process's Unix side with SIGKILL when it is still
// tearing down about half a second after its last thread has ended, so
// under load a program that exited with 0 can end with SIGKILL as Linux
// sees it. The exit code Windows reports was settled before that; the file
// keeps it even where this process is killed the same way.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace {

// The command line after its first argument, which Windows parses without
// escapes: up to the closing quote where it starts with one, else up to the
// first blank.
wchar_t* AfterFirstArgument(wchar_t* line)
{
    if (*line == L'"') {
        ++line;
        while (*line && *line != L'"')
            ++line;
        if (*line)
            ++line;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            ++line;
    }
    while (*line == L' ' || *line == L'\t')
        ++line;
    return line;
}

bool WriteExitCode(const wchar_t* path, DWORD code)
{
    FILE* file = _wfopen(path, L"w");
    if (!file)
        return false;
    const bool written = std::fprintf(file, "%lu\n", static_cast<unsigned long>(code)) > 0;
    return std::fclose(file) == 0 && written;
}

} // namespace

int wmain()
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"TESSOLV_EXIT_CODE_FILE", path, MAX_PATH);
    // CreateProcessW may write into the command line it is given: a copy,
    // not the process's own.
    std::vector<wchar_t> line(GetCommandLineW(), GetCommandLineW() + std::wcslen(GetCommandLineW()) + 1);
    wchar_t* child = AfterFirstArgument(line.data());
    if (length == 0 || length >= MAX_PATH || *child == L'\0') {
        std::fprintf(stderr, "exit_code_parent: TESSOLV_EXIT_CODE_FILE and a program to run are needed\n");
        return 2;
    }

    // The child writes where this process does; the handles are inherited
    // only where they are marked so.
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE handles[] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (HANDLE handle : handles) {
        if (handle && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, child, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "exit_code_parent: cannot start %ls: error %lu\n", child,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    CloseHandle(process.hThread);
    DWORD code = 1;
    const bool known = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0
                       && GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    if (!known) {
        std::fprintf(stderr, "exit_code_parent: cannot learn how %ls ended: error %lu\n", child,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    if (!WriteExitCode(path, code)) {
        std::fprintf(stderr, "exit_code_parent: cannot write the exit code to %ls\n", path);
        return 1;
    }
    return static_cast<int>(code);
}
