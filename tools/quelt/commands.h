// The commands. Each returns an exit code (exit_codes.h) and has printed
// one line on standard error for every failure.
#ifndef QUELT_TOOL_COMMANDS_H
#define QUELT_TOOL_COMMANDS_H

#include "library_output.h"
#include "options.h"

namespace quelt::tool {

int RunEncrypt(const Options& options, const ResultChannel& out);
int RunDecrypt(const Options& options, const ResultChannel& out);
// status: the store, its rotation policy and its keys; --json for one JSON object.
int RunStatus(const Options& options, const ResultChannel& out);
// rotate: a new active key; with --every only the rotation policy is stored.
int RunRotate(const Options& options, const ResultChannel& out);
// reencrypt: each Base64 line of standard input encrypted again under the active key.
int RunReencrypt(const Options& options, const ResultChannel& out);
// retire: drops the keys retired before --before; drop: the key --key. Both only show what would go without --yes.
int RunRetire(const Options& options, const ResultChannel& out);
int RunDrop(const Options& options, const ResultChannel& out);
// init: makes a key store, plain or in the custody of --wrap; refuses a place that holds one.
int RunInit(const Options& options, const ResultChannel& out);
// rewrap: moves an existing key store to the custody of --wrap, every key kept.
int RunRewrap(const Options& options, const ResultChannel& out);

}  // namespace quelt::tool

#endif
