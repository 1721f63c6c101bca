// The commands. Each returns an exit code (exit_codes.h) and has printed
// one line on standard error for every failure.
#ifndef QUELT_TOOL_COMMANDS_H
#define QUELT_TOOL_COMMANDS_H

#include "library_output.h"
#include "options.h"

namespace quelt::tool {

int RunEncrypt(const Options& options, const ResultChannel& out);
int RunDecrypt(const Options& options, const ResultChannel& out);
int RunStatus(const Options& options, const ResultChannel& out);
int RunRotate(const Options& options, const ResultChannel& out);
// init: makes a key store, plain or in the custody of --wrap; refuses a place that holds one.
int RunInit(const Options& options, const ResultChannel& out);
// rewrap: moves an existing key store to the custody of --wrap, every key kept.
int RunRewrap(const Options& options, const ResultChannel& out);

}  // namespace quelt::tool

#endif
