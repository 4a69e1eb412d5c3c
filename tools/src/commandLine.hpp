// SPDX-License-Identifier: MIT
// The command line of one lumo command: its options, operands, usage text, configuration file and error output.
#pragma once

#include <lumoUtils/argParser.hpp>

#include <string>
#include <vector>

namespace lumoUtils::tool {

/// Exit statuses of every lumo command.
enum ExitStatus : int {
    EXIT_OK = 0,     ///< Success.
    EXIT_FAILED = 1, ///< The command ran and failed (a missing file, a refused transfer, a corrupt input).
    EXIT_USAGE = 2,  ///< The command line is wrong (unknown command or option, missing operand, bad number).
};

/// Prints "lumo: COMMAND: message" as one line on standard error and returns `status`.
int reportError(const std::string& command, int status, const std::string& message);

/// The text after the last separator of `path` (the whole text when there is none).
std::string baseName(const std::string& path);

/// One command's command line. Construct it after the command's option variables, describe each of them, then
/// parse. Every command also takes `--config FILE`, whose section named after the command gives defaults for the
/// described options; `--help` and `-h` ask for the usage text. The syntax is the arguments library's Gnu dialect:
/// options may stand anywhere among the operands, `--name value` or `--name=value`, short names may be grouped
/// (`-cf`) and a short option's value may follow it at once (`-T4`); a flag never takes a value from the next
/// word; `--` makes every later word an operand. An unknown word that begins with `--` or with one minus sign and a
/// letter is a usage error; other words that begin with one minus sign ("-", "-1") are operands, and so are empty
/// words.
class CommandLine {
public:
    /// `command` names the command in messages and the configuration section; `synopsis` and `description` open
    /// the usage text.
    CommandLine(std::string command, std::string synopsis, std::string description);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    /// Adds the usage line of `variable`: `form` as it is written ("--codec generic|fixed"), `about` what it does.
    /// The variable must outlive this object.
    void describe(argParser::BasicVariable& variable, const std::string& form, const std::string& about);

    /// Parses the words after the command name. Returns EXIT_OK (check helpAsked()), or the exit status of the
    /// problem after printing it: EXIT_USAGE for a wrong command line or configuration entry, EXIT_FAILED for a
    /// configuration file that cannot be read.
    int parse(const std::vector<std::string>& words);

    bool helpAsked() const { return helpAsked_; }
    const std::vector<std::string>& operands() const { return operands_; }
    /// The value of a text option as given (an empty word on the command line reads as an empty text).
    std::string text(const argParser::Variable<std::string>& option) const;

    /// The usage text, built from the described variables' help lines.
    std::string usage() const;
    /// Prints the usage text on standard output and returns EXIT_OK.
    int printUsage() const;
    /// reportError() for this command.
    int fail(int status, const std::string& message) const;
    /// A usage error: the message, then a hint to `--help`.
    int usageError(const std::string& message) const;
    const std::string& command() const { return command_; }

private:
    int applyConfiguration();

    struct Described {
        argParser::BasicVariable* variable;
        std::string form;
        std::string about;
    };

    std::string command_;
    std::string synopsis_;
    std::string description_;
    argParser::Variable<std::string> config_;
    std::vector<Described> options_;
    std::vector<std::string> operands_;
    bool helpAsked_ = false;
};

} // namespace lumoUtils::tool
