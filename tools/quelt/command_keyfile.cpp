// keyfile: a new key file for file: custody, made by quelt so that nobody
// has to find a way to write 32 random bytes owner-only.
#include <memory>
#include <string>

#include "command.h"
#include "command_support.h"
#include "exit_codes.h"
#include "key_file.h"
#include "platform.h"
#include "session.h"

namespace quelt::tool {
namespace {

int RunKeyFile(const std::string& given, const ResultChannel& out) {
    const char* command = "keyfile";
    // Absolute, as init keeps it, so that the line shows what --wrap file: will name.
    const std::string path = AbsolutePath(given);
    if (path.empty()) {
        ReportFailure(command, "the key file's path is relative and the current directory is unknown");
        return kExitUsage;
    }
    if (int made = NewKeyFile(command, path); made != kExitOk) return made;
    return WriteResult(command, out, "key file:     " + path + "\n");
}

}  // namespace

Command AddKeyFileCommand(CLI::App& app, PlaceOptions& place) {
    CLI::App* keyfile = AddCommand(app, place, "keyfile", "make a new key file for file: custody (32 random bytes)",
                                   "Never replaces a file that is there. Keep the key file apart from the key store: "
                                   "another volume, a secrets mount. Use it with 'quelt init --wrap file:PATH'.");
    auto path = std::make_shared<std::string>();
    keyfile->add_option("PATH", *path, "where the key file is made")->required();
    return {keyfile, [path](const PlaceOptions&, const ResultChannel& out) { return RunKeyFile(*path, out); }};
}

}  // namespace quelt::tool
