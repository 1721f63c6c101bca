// quelt: the command-line host of quelthavenvorn. It reads a text or a Base64
// text from standard input and writes only the result to standard output.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <tuple>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "exit_codes.h"
#include "library_output.h"
#include "options.h"
#include "platform.h"
#include "usage.h"

#ifndef QUELT_VERSION
#  define QUELT_VERSION "0"
#endif

namespace {

using quelt::tool::Options;
using quelt::tool::ResultChannel;
using Command = std::function<int(const Options&, const ResultChannel&)>;

// --store, --log and --verbose go before the command or after it; options
// holds what they were given.
void AddPlaceOptions(CLI::App& app, Options& options) {
    app.add_option("--store", options.store,
                   "key-store directory (default: $QUELT_STORE, else the per-user data directory's quelthaven/)")
        ->type_name("DIR");
    app.add_option("--log", options.log, "debug-log file (default: quelthaven/quelt.log in the per-user state directory)")
        ->type_name("FILE");
    app.add_flag("-v,--verbose", options.verbose, "show the library's debug lines on standard error");
}

CLI::App* AddCommand(CLI::App& app, const char* name, const char* description, const std::string& footer,
                     Options& options) {
    CLI::App* command = app.add_subcommand(name, description);
    AddPlaceOptions(*command, options);
    command->footer(footer + "\n");
    return command;
}

// The place options given before the command join those after it; one given
// in both places is refused rather than one of them quietly winning.
bool JoinPlaceOptions(const CLI::App& app, const CLI::App& command, const Options& before, Options* options) {
    for (const auto& [name, value, chosen] :
         {std::tuple{"--store", &before.store, &options->store}, std::tuple{"--log", &before.log, &options->log}}) {
        if (app.get_option(name)->count() == 0) continue;
        if (command.get_option(name)->count() > 0) {
            std::fprintf(stderr, "quelt %s: %s is given twice, before the command and after it\n",
                         command.get_name().c_str(), name);
            return false;
        }
        *chosen = *value;
    }
    options->verbose = options->verbose || before.verbose;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    Options before;  // --store, --log and --verbose given before the command
    CLI::App app("quelt: keep short texts in protected form with quelthavenvorn.", "quelt");
    app.set_version_flag("--version", "quelt " QUELT_VERSION);
    app.require_subcommand(1);
    AddPlaceOptions(app, before);
    app.footer("Run 'quelt COMMAND --help' for the options of a command. Exit codes: 0 success, 1 input/output failure, "
               "2 usage error, 3 key-store failure, 4 decryption refused, 5 encryption failed.");

    CLI::App* encrypt = AddCommand(app, "encrypt", "encrypt the text on standard input; print its Base64 text",
                                   "The text comes from standard input (on a terminal it is asked for and not shown); "
                                   "one trailing newline is not part of it.",
                                   options);
    CLI::App* decrypt = AddCommand(app, "decrypt", "decrypt the Base64 text on standard input; print the text",
                                   "The Base64 text comes from standard input; a trailing newline is dropped.", options);
    const std::string states = "Keys are active (one at a time: it encrypts and decrypts), retired (they only decrypt "
                               "the texts made under them) or dropped (gone for good, and every text under them with "
                               "them).";
    CLI::App* status = AddCommand(app, "status",
                                  "show the key store: paths, custody, rotation policy, every key, the backup",
                                  "Each key is listed with its id, its state and its times (UTC). " + states +
                                      " Dropped keys are no longer listed. No key material is ever shown.",
                                  options);
    status->add_flag("--json", options.json, "print the status as one JSON object");
    CLI::App* rotate = AddCommand(app, "rotate", "make a new active key, or set the rotation policy (--every)",
                                  "Without --every: a new key becomes active and the old one is retired, so older "
                                  "texts still decrypt; both key-store files are rewritten. With --every: only the "
                                  "rotation policy is stored, and no new key is made; while a policy is set, an active "
                                  "key older than it is replaced by a new one the next time the key store is opened. " +
                                      states,
                                  options);
    rotate->add_option("--every", options.every, "rotation period in days (1 to 36500), or off to remove it")
        ->type_name("DAYS");
    CLI::App* reencrypt = AddCommand(app, "reencrypt", "encrypt Base64 texts again under the active key",
                                     "Reads Base64 texts from standard input, one a line, and prints each, in the same "
                                     "order, encrypted again under the active key, so that the retired keys they were "
                                     "made under can be dropped. A line that does not decrypt stops it with exit 4; "
                                     "the lines before it are printed already. " + states,
                                     options);
    const std::string lost = " A dropped key is gone for good, and so is every text under it: run 'quelt reencrypt' "
                             "first on the texts that are kept. " + states;
    CLI::App* retire = AddCommand(app, "retire", "drop every key retired before a date, for good",
                                  "Drops the retired keys whose retirement time is before --before; the active key, "
                                  "and a key whose retirement time is unknown, are kept. Without --yes nothing is "
                                  "dropped: it lists the keys that would go and exits 2." + lost,
                                  options);
    retire->add_option("--before", options.before, "YYYY-MM-DD (00:00 UTC of that day) or YYYY-MM-DDTHH:MM:SSZ")
        ->type_name("DATE")
        ->required();
    retire->add_flag("--yes", options.yes, "drop the keys; without it they are only listed");
    CLI::App* drop = AddCommand(app, "drop", "drop one retired key, for good",
                                "The active key is refused. Without --yes nothing is dropped: it shows the key that "
                                "would go and exits 2." + lost,
                                options);
    drop->add_option("--key", options.key, "the id of the key, as status lists it")
        ->type_name("ID")
        ->check(CLI::Range(std::uint32_t{1}, UINT32_MAX).description(""))
        ->required();
    drop->add_flag("--yes", options.yes, "drop the key; without it it is only shown");
    CLI::App* init = AddCommand(app, "init", "make a new key store, plain or in custody (--wrap)",
                                "Refuses a directory that already holds a key store. Other commands make a plain "
                                "store on first use.",
                                options);
    init->add_option("--wrap", options.wrap, "custody: none, file:PATH, pkcs11:URI or dpapi:")
        ->type_name("URI")
        ->capture_default_str();
    CLI::App* rewrap = AddCommand(app, "rewrap", "move the key store to another custody; every key is kept",
                                  "Both key-store files are rewritten; every text still decrypts.", options);
    rewrap->add_option("--wrap", options.wrap, "the new custody: none, file:PATH, pkcs11:URI or dpapi:")
        ->type_name("URI")
        ->required();

    if (!quelt::tool::CommandWordUsable(app, argc, argv)) return quelt::tool::kExitUsage;
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        quelt::tool::ReportParseError(app, e);
        return quelt::tool::kExitUsage;
    }
    std::cout.flush();

    const std::pair<CLI::App*, Command> commands[] = {
        {encrypt, quelt::tool::RunEncrypt},
        {decrypt, quelt::tool::RunDecrypt},
        {status, quelt::tool::RunStatus},
        {rotate, quelt::tool::RunRotate},
        {reencrypt, quelt::tool::RunReencrypt},
        {retire, quelt::tool::RunRetire},
        {drop, quelt::tool::RunDrop},
        {init, quelt::tool::RunInit},
        {rewrap, quelt::tool::RunRewrap},
    };
    const std::pair<CLI::App*, Command>* chosen = nullptr;
    for (const auto& entry : commands)
        if (entry.first->parsed()) chosen = &entry;
    if (chosen == nullptr) return quelt::tool::kExitUsage;
    if (!JoinPlaceOptions(app, *chosen->first, before, &options)) return quelt::tool::kExitUsage;

    // An empty value would quietly select the default place instead.
    for (const auto& [name, value] : {std::pair{"--store", &options.store}, std::pair{"--log", &options.log},
                                      std::pair{"--wrap", &options.wrap}, std::pair{"--every", &options.every},
                                      std::pair{"--before", &options.before}}) {
        const CLI::Option* given = chosen->first->get_option_no_throw(name);
        const CLI::Option* givenBefore = app.get_option_no_throw(name);
        const bool isGiven = (given != nullptr && given->count() > 0) || (givenBefore != nullptr && givenBefore->count() > 0);
        if (isGiven && value->empty()) {
            std::fprintf(stderr, "quelt: %s needs a value, not an empty text\n", name);
            return quelt::tool::kExitUsage;
        }
    }

    quelt::tool::IgnoreBrokenPipe();
    ResultChannel out;
    if (!out.ok()) {
        std::fprintf(stderr, "quelt: standard output is not usable: %s\n", quelt::tool::LastErrorText().c_str());
        return quelt::tool::kExitInputOutput;
    }
    return chosen->second(options, out);
}
