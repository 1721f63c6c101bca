#include "usage.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "exit_codes.h"
#include "platform.h"
#include "typed_command.h"
#include "usage_errors.h"

namespace quelt::tool {
namespace {

std::string Line(const std::string& who, const std::string& message) {
    return "quelt" + (who.empty() ? "" : " " + who) + ": " + message + "\n";
}

std::vector<const CLI::App*> CommandsOf(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

// The command that CLI11 parsed; null when none came.
const CLI::App* ChosenCommand(const CLI::App& app) {
    const std::vector<const CLI::App*> parsed = app.get_subcommands([](const CLI::App* c) { return c->parsed(); });
    return parsed.empty() ? nullptr : parsed.back();
}

bool HelpAsked(const CLI::App& app) {
    return app.get_help_ptr()->count() > 0;
}

bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-';
}

void RefuseWordSetAside(const CLI::App& app) {
    const std::vector<std::string> words = app.remaining();
    if (!words.empty()) throw WordBeforeCommand(words.front());
}

// The edits (a character put in, left out, changed, or two swapped) between a and b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The listed command that word is a slip of: at most two edits away, and
// fewer than half its letters; empty when none is that near.
std::string NearestCommand(const CLI::App& app, const std::string& word) {
    std::string nearest;
    std::size_t best = 3;
    for (const CLI::App* command : CommandsOf(app)) {
        if (command->get_group().empty()) continue;  // hidden: an old name kept for scripts
        const std::size_t distance = EditDistance(word, command->get_name());
        if (distance < best && distance * 2 < command->get_name().size()) {
            best = distance;
            nearest = command->get_name();
        }
    }
    return nearest;
}

// A file named after a command that reads texts, where -i was meant. Only a
// path that is there is shown back: any other word may be the secret.
std::string FileWordLine(const std::string& who, const std::vector<std::string>& extras) {
    if (extras.empty() || IsOptionWord(extras.front()) || !SomethingIsAt(extras.front())) return "";
    return Line(who, "a file is read with -i, as in '" + TypedCommandWithBefore(extras.front(), "-i") + "'");
}

std::string BeforeCommandLine(const CLI::App& app, const std::string& word) {
    if (!IsOptionWord(word)) return Line("", UnknownCommandText(app, word));
    const std::string name = word.substr(0, word.find('='));
    for (const CLI::App* command : CommandsOf(app))
        if (command->get_option_no_throw(name) != nullptr)
            return Line("", name + " goes after the command, as in 'quelt " + command->get_name() + " " + name + "'");
    return Line("", "unknown option '" + name + "': run 'quelt --help' for the commands");
}

// An option given more often than it is taken, which CLI11 refuses with the
// same kind of error as a missing value.
const CLI::Option* RepeatedOption(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options())
        if (option->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw &&
            static_cast<int>(option->count()) > std::max(option->get_items_expected_max(), 1))
            return option;
    return nullptr;
}

// The option of app that the last word names, if it takes a value: CLI11
// finds a value missing only when the words end after its option, and says
// which in its message alone. The word is split as CLI11 splits it.
const CLI::Option* OptionAtTheEnd(const CLI::App& app, const std::string& lastWord) {
    std::string name;
    std::string value;
    const CLI::Option* option = nullptr;
    if (CLI::detail::split_long(lastWord, name, value))
        option = app.get_option_no_throw("--" + name);
    else if (CLI::detail::split_short(lastWord, name, value) && value.empty())
        option = app.get_option_no_throw("-" + name);
    return option != nullptr && option->get_expected_min() > 0 ? option : nullptr;
}

bool NamesACommand(const CLI::App& app, const std::string& word) {
    const std::vector<const CLI::App*> commands = CommandsOf(app);
    return std::any_of(commands.begin(), commands.end(), [&](const CLI::App* c) { return c->get_name() == word; });
}

// A place option before the command that took the command's name as its
// value, so that the command's own words after it were set aside too.
const CLI::Option* PlaceTakingTheCommand(const CLI::App& app) {
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_expected_min() == 0) continue;
        for (const std::string& value : option->results())
            if (NamesACommand(app, value)) return option;
    }
    return nullptr;
}

// No command came, and no --help before the fault.
std::string NoCommandLine(const CLI::App& app, const CLI::Error& error, const std::string& lastWord) {
    const std::string needsValue = " needs a value, not an empty text";
    if (const CLI::Option* place = PlaceTakingTheCommand(app)) return Line("", place->get_name() + needsValue);
    const std::vector<std::string> setAside = app.remaining();
    if (!setAside.empty()) return BeforeCommandLine(app, setAside.front());
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr && RepeatedOption(app) == nullptr)
        if (const CLI::Option* place = OptionAtTheEnd(app, lastWord)) return Line("", place->get_name() + needsValue);
    return Line("", "no command given: run 'quelt --help' for the commands");
}

std::string ExtrasLine(const CLI::App& app, const CLI::App* command, const std::vector<const CLI::App*>& textCommands,
                       const CLI::Error& error) {
    const std::string who = command != nullptr ? command->get_name() : "";
    std::vector<std::string> extras = command != nullptr ? command->remaining() : std::vector<std::string>{};
    for (const std::string& extra : extras)
        if (IsOptionWord(extra))
            return Line(who, "unknown option '" + extra + "': run 'quelt " + (who.empty() ? "" : who + " ") +
                                 "--help' for its options");
    // A text given here is never shown back: it may be the secret itself.
    if (std::find(textCommands.begin(), textCommands.end(), command) != textCommands.end()) {
        if (std::string file = FileWordLine(who, extras); !file.empty()) return file;
        return Line(who, "texts are read from standard input, never from the command line");
    }
    // Words after "--" or "++" go back to quelt itself.
    for (const std::string& word : app.remaining()) extras.push_back(word);
    if (extras.empty()) return Line(who, error.what());
    const std::vector<const CLI::Option*> positionals =
        command != nullptr ? command->get_options([](const CLI::Option* o) { return o->get_positional(); })
                           : std::vector<const CLI::Option*>{};
    if (!positionals.empty())
        return Line(who, "takes at most one " + positionals.front()->get_name() + ", not '" + extras.front() + "'");
    return Line(who, "takes no arguments, not '" + extras.front() + "'");
}

std::string UsageLine(const CLI::App& app, const CLI::Error& error, const std::vector<const CLI::App*>& textCommands,
                      const std::string& lastWord) {
    const CLI::App* command = ChosenCommand(app);
    const std::string who = command != nullptr ? command->get_name() : "";

    if (const auto* word = dynamic_cast<const WordBeforeCommand*>(&error)) return BeforeCommandLine(app, word->word());
    if (const auto* twice = dynamic_cast<const PlaceGivenTwice*>(&error))
        return Line(who, twice->option() + " is given twice, before the command and after it");
    if (const auto* empty = dynamic_cast<const EmptyValue*>(&error))
        return Line("", empty->option() + " needs a value, not an empty text");
    if (const auto* refused = dynamic_cast<const RefusedValue*>(&error))
        return Line(who, refused->option() + " takes " + refused->takes());
    if (command == nullptr && !HelpAsked(app)) return NoCommandLine(app, error, lastWord);

    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) return ExtrasLine(app, command, textCommands, error);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const CLI::App& place = command != nullptr ? *command : app;
        const CLI::Option* repeated = RepeatedOption(app);
        if (repeated == nullptr && command != nullptr) repeated = RepeatedOption(*command);
        if (repeated != nullptr) return Line(who, repeated->get_name() + " is given twice");
        if (const CLI::Option* option = OptionAtTheEnd(place, lastWord))
            return Line(who, option->get_name() + " needs a value");
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr && command != nullptr) {
        for (const CLI::Option* option : command->get_options())
            for (const CLI::Option* other : option->get_excludes())
                if (option->count() > 0 && other->count() > 0)
                    return Line(who, option->get_name() + " and " + other->get_name() + " go apart: give one of them");
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr && command != nullptr) {
        for (const CLI::Option* option : command->get_options())
            if (option->get_required() && option->count() == 0)
                return Line(who, option->get_name() + " is needed: run 'quelt " + who + " --help' for its options");
    }
    return Line(who, error.what());
}

}  // namespace

std::string UnknownCommandText(const CLI::App& app, const std::string& word) {
    const std::string nearest = NearestCommand(app, word);
    return "unknown command '" + word + "': " + (nearest.empty() ? "" : "did you mean '" + nearest + "'? ") +
           "run 'quelt --help' for the commands";
}

void UseQueltUsageErrors(CLI::App& app, std::vector<const CLI::App*> textCommands, std::string lastWord) {
    // A word set aside before the command is refused when the command,
    // --help or --version comes after it, so that its line is shown rather
    // than a later fault, the help or the version. A --help before it leaves
    // every decision to CLI11.
    app.get_help_ptr()->trigger_on_parse()->each([&app, helpSeen = false](const std::string&) mutable {
        if (!helpSeen) RefuseWordSetAside(app);
        helpSeen = true;
    });
    app.get_version_ptr()->trigger_on_parse()->each([&app](const std::string&) {
        if (!HelpAsked(app)) RefuseWordSetAside(app);
    });
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; }))
        command->preparse_callback([&app](std::size_t) {
            if (!HelpAsked(app)) RefuseWordSetAside(app);
        });
    app.failure_message([textCommands = std::move(textCommands), lastWord = std::move(lastWord)](
                            const CLI::App* parsed, const CLI::Error& error) {
        return UsageLine(*parsed, error, textCommands, lastWord);
    });
}

CLI::Validator RefusedAs(CLI::Validator check, std::string option, std::string takes) {
    return CLI::Validator(
        [check = std::move(check), option = std::move(option), takes = std::move(takes)](std::string& value) {
            if (!check(value).empty()) throw RefusedValue(option, takes);
            return std::string();
        },
        "");
}

void RefuseEmptyValues(const CLI::App& app, const CLI::App& command) {
    for (const CLI::Option* option : command.get_options())
        for (const CLI::Option* given : {app.get_option_no_throw(option->get_name()), option})
            if (given != nullptr && given->get_expected_min() > 0 && given->count() > 0 &&
                given->results().back().empty())
                throw EmptyValue(given->get_name());
}

int ExitOnParseError(const CLI::App& app, const CLI::ParseError& error) {
    return app.exit(error) == 0 ? kExitOk : kExitUsage;
}

}  // namespace quelt::tool
