#pragma once
// Captures what the program writes to the debugger output. OutputDebugStringA
// hands its bytes to a debugger by raising DBG_PRINTEXCEPTION_C with the
// length (terminating zero included) and the address of the text; a
// vectored handler sees that exception first, so it receives exactly the
// bytes a debugger would.
#include <string>

namespace tessolv_test {

class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // Every message since the capture began, one after another, as bytes.
    const std::string& Bytes() const;

private:
    void* handler_;
};

} // namespace tessolv_test
