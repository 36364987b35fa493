/*
 * Gathers debugger-output text in one process-wide string, which the constructor empties and a
 * vectored exception handler fills until the destructor removes it, so two captures must not
 * overlap.
 */
#include "tests/support/debug_output.h"

#include <windows.h>

#ifndef DBG_PRINTEXCEPTION_C
#define DBG_PRINTEXCEPTION_C 0x40010006
#endif

namespace tessolv_test {
namespace {

std::string captured;

LONG CALLBACK OnDebugString(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (record->ExceptionCode != static_cast<DWORD>(DBG_PRINTEXCEPTION_C) || record->NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    ULONG_PTR length = record->ExceptionInformation[0];
    const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    // The terminating zero is dropped: abc arrives with length 4 and adds 3 bytes.
    if (text && length > 0)
        captured.append(text, length - 1);
    // Marks the exception as handled, so the program resumes after its output call.
    return EXCEPTION_CONTINUE_EXECUTION;
}

} // namespace

DebugOutputCapture::DebugOutputCapture() : handler_(nullptr)
{
    captured.clear();
    handler_ = AddVectoredExceptionHandler(1, OnDebugString);
}

DebugOutputCapture::~DebugOutputCapture()
{
    if (handler_)
        RemoveVectoredExceptionHandler(handler_);
}

const std::string& DebugOutputCapture::Bytes() const
{
    return captured;
}

} // namespace tessolv_test
