#include "usage.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quelt::tool {
namespace {

bool Before(const std::string& name) {
    return name == "--store" || name == "--log" || name == "-v" || name == "--verbose";
}

// The commands that take option name, in the order of --help.
std::vector<std::string> OwnersOf(const CLI::App& app, const std::string& name) {
    std::vector<std::string> owners;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_option_no_throw(name) != nullptr) owners.push_back(command->get_name());
    return owners;
}

const CLI::App* CommandOf(const CLI::App& app, const std::string& word) {
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        if (command->get_name() == word) return command;
    return nullptr;
}

void Say(const std::string& who, const std::string& message) {
    std::fprintf(stderr, "quelt%s: %s\n", who.empty() ? "" : (" " + who).c_str(), message.c_str());
    std::fflush(stderr);
}

// "--store: 1 required DIR missing" names its option before the colon or the first blank.
std::string OptionNamed(const std::string& text) {
    return text.substr(0, text.find_first_of(": "));
}

}  // namespace

bool CommandWordUsable(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--help" || word == "-h" || word == "--version") return true;
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            if (Before(name)) {
                if (name.size() + 1 == word.size()) {
                    Say("", name + " needs a value, not an empty text");
                    return false;
                }
                if (name != "-v" && name != "--verbose" && name.size() == word.size()) ++i;  // its value
                continue;
            }
            const std::vector<std::string> owners = OwnersOf(app, name);
            if (owners.empty())
                Say("", "unknown option '" + name + "': run 'quelt --help' for the commands");
            else
                Say("", name + " goes after the command, as in 'quelt " + owners.front() + " " + name + "'");
            return false;
        }
        if (CommandOf(app, word) != nullptr) return true;
        Say("", "unknown command '" + word + "': run 'quelt --help' for the commands");
        return false;
    }
    Say("", "no command given: run 'quelt --help' for the commands");
    return false;
}

void ReportParseError(const CLI::App& app, const CLI::ParseError& error) {
    const CLI::App* command = nullptr;
    for (const CLI::App* candidate : app.get_subcommands([](const CLI::App* c) { return c->parsed(); }))
        command = candidate;
    const std::string who = command != nullptr ? command->get_name() : "";
    const std::string help = "run 'quelt " + (who.empty() ? "" : who + " ") + "--help' for its options";
    const std::string what = error.what();

    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = command != nullptr ? command->remaining() : app.remaining();
        for (const std::string& extra : extras)
            if (extra.size() > 1 && extra[0] == '-') return Say(who, "unknown option '" + extra + "': " + help);
        // A text given here is never shown back: it may be the secret itself.
        if (who == "encrypt" || who == "decrypt" || who == "reencrypt")
            return Say(who, "texts are read from standard input, never from the command line");
        return Say(who, "takes no arguments, not '" + (extras.empty() ? what : extras.front()) + "'");
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr)
        return Say(who, OptionNamed(what) + " needs a value");
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command == nullptr)
        return Say(who, "no command given: run 'quelt --help' for the commands");
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr)
        return Say(who, OptionNamed(what) + " is needed: " + help);
    if (OptionNamed(what) == "--key") return Say(who, "--key takes a key id, a whole number from 1 to 4294967295");
    Say(who, what);
}

}  // namespace quelt::tool
