// Refusals of the command line that CLI11 has no error of its own for. Each
// carries what its line names; usage.cpp words the line.
#ifndef QUELT_TOOL_USAGE_ERRORS_H
#define QUELT_TOOL_USAGE_ERRORS_H

#include <string>
#include <utility>

#include <CLI/CLI.hpp>

namespace quelt::tool {

// A word before the command that CLI11 set aside: an option of no command,
// an option of a command, or a word that names no command.
class WordBeforeCommand : public CLI::ParseError {
public:
    explicit WordBeforeCommand(std::string word)
        : CLI::ParseError("WordBeforeCommand", "not expected before the command: " + word, CLI::ExitCodes::ExtrasError),
          word_(std::move(word)) {}
    const std::string& word() const { return word_; }

private:
    std::string word_;
};

// --store or --log given both before the command and after it.
class PlaceGivenTwice : public CLI::ParseError {
public:
    explicit PlaceGivenTwice(std::string option)
        : CLI::ParseError("PlaceGivenTwice", option + " is given twice", CLI::ExitCodes::ExcludesError),
          option_(std::move(option)) {}
    const std::string& option() const { return option_; }

private:
    std::string option_;
};

// An option given an empty value, which would quietly select its default.
class EmptyValue : public CLI::ParseError {
public:
    explicit EmptyValue(std::string option)
        : CLI::ParseError("EmptyValue", option + " is given an empty value", CLI::ExitCodes::ValidationError),
          option_(std::move(option)) {}
    const std::string& option() const { return option_; }

private:
    std::string option_;
};

// A value that an option's check refused; takes says what it takes instead.
class RefusedValue : public CLI::ParseError {
public:
    RefusedValue(std::string option, std::string takes)
        : CLI::ParseError("RefusedValue", option + " takes " + takes, CLI::ExitCodes::ValidationError),
          option_(std::move(option)),
          takes_(std::move(takes)) {}
    const std::string& option() const { return option_; }
    const std::string& takes() const { return takes_; }

private:
    std::string option_;
    std::string takes_;
};

}  // namespace quelt::tool

#endif
