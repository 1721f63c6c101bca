// What several commands share: the common failures of reading input,
// writing the result, the line of a refused vorn call, the store's custody.
#ifndef QUELT_TOOL_COMMAND_SUPPORT_H
#define QUELT_TOOL_COMMAND_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "result_channel.h"
#include "text_input.h"

namespace quelt::tool {

// The common failures of reading input: true for kOk; otherwise false, with
// its line printed and *exitCode set. failure starts the line of a refused
// input ("encryption failed"), tooLong says why a long one is, refused is
// their exit code.
bool InputUsable(const char* command, InputResult result, const char* failure, const std::string& tooLong, int refused,
                 int* exitCode);

// Writes data to the result's standard output. Returns an exit code; a failure has printed its line.
int WriteResult(const char* command, const ResultChannel& out, const char* data, std::size_t count);
inline int WriteResult(const char* command, const ResultChannel& out, const std::string& text) {
    return WriteResult(command, out, text.data(), text.size());
}

// A refused key-ring or custody call of vorn: "quelt <command>: <what>: status ...", and exit code 3
// (6 when another process kept the store lock past --wait).
int KeyRingFailure(const char* command, const std::string& what, std::uint32_t status);

// The custody text of the initialised store; empty, with its line printed, on failure.
std::string StoreCustody(const char* command);

}  // namespace quelt::tool

#endif
