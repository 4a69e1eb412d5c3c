// SPDX-License-Identifier: MIT
// lumo ini get|set|unset|list.
#include "commands.hpp"

#include "commandLine.hpp"
#include "fileIo.hpp"
#include "platform.hpp"
#include "toolText.hpp"

#include <lumoUtils/iniParser.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace lumoUtils::tool {
namespace {

using iniParser::IniParser;

const char* const synopsis = "lumo ini [--dialect exact|common] get FILE SECTION KEY | set FILE SECTION KEY VALUE | "
                             "unset FILE SECTION KEY | list FILE   (FILE - : standard input)";
const char* const description =
    "Reads and changes INI files, keeping every other line as it was.\n"
    "  get    prints the value of KEY in SECTION and a line feed (a value of several lines as it is)\n"
    "  set    sets KEY in SECTION to VALUE, creating the file or section when missing; a text that the dialect\n"
    "         would not read back as given is refused, and so is an empty SECTION\n"
    "  unset  removes KEY from SECTION, every line of it\n"
    "  list   prints SECTION<TAB>KEY<TAB>VALUE for every entry, in saving order, with a backslash, tab, line\n"
    "         feed and carriage return in them written as \\\\, \\t, \\n and \\r\n"
    "The section \"global\" holds the lines above the first header. FILE - reads standard input; set and unset\n"
    "then write the changed file to standard output.\n"
    "Dialects: common (the default) reads the files people have: ';' and '#' comments, '=' or ':' between key\n"
    "and value, blanks around them ignored, repeated keys (the last one counts), lines indented below a key that\n"
    "continue its value after a line feed (set writes a VALUE with line feeds so); a save keeps the order of the\n"
    "sections and changes only the value text of a changed line. exact is the library's own format (key=value,\n"
    "';' comments, nothing trimmed, one line per value), which saves sections in name order: set and unset on a\n"
    "file whose sections stand in another order write them back sorted by name.";

// Keeps a reference to the command line, which fail() and usageError() are called on, so a request
// must not outlive the CommandLine it was built from.
struct IniRequest {
    const CommandLine& line;
    std::string file;
    iniParser::IniDialect dialect;
};

bool hasSection(const IniParser& ini, const std::string& section) {
    const auto sections = ini.getSections();
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

// A new file of its own in the system's temporary folder, created exclusively (never through a name someone else
// placed there) and removed by the destructor: the INI library reads and writes files only, so standard input and
// output pass through one.
class ScratchFile {
public:
    ScratchFile() {
        std::error_code failure;
        const auto folder = std::filesystem::temp_directory_path(failure);
        if (failure) return;
        std::random_device random;
        for (int attempt = 0; attempt < 8 && file_ == nullptr; ++attempt) {
            const std::string name = (folder / (".lumo-ini-" + std::to_string(platform::processId()) + "-" +
                                                std::to_string(random()) + ".tmp"))
                                         .string();
            std::string error;
            file_ = platform::createNewFile(name, error);
            if (file_ != nullptr) path_ = name;
        }
        slot_ = path_.empty() ? -1 : platform::registerTemporary(path_);
    }
    ~ScratchFile() {
        close();
        if (!path_.empty()) std::remove(path_.c_str());
        platform::unregisterTemporary(slot_);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    /// The file, open for writing; null when none could be made.
    std::FILE* file() const { return file_; }
    /// Closes the file; false when the system reports a failed write.
    bool close() {
        if (file_ == nullptr) return true;
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        return closed;
    }
    const std::string& path() const { return path_; }

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    int slot_ = -1;
};

bool copyStream(std::FILE* from, std::FILE* to) {
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, from);
        if (got > 0 && std::fwrite(buffer, 1, got, to) != got) return false;
        if (got < sizeof buffer) return std::ferror(from) == 0;
    }
}

int loadStandardInput(const IniRequest& request, IniParser& ini) {
    ScratchFile scratch;
    if (scratch.file() == nullptr)
        return request.line.fail(EXIT_FAILED, "cannot make a temporary file for standard input");
    const bool copied = copyStream(stdin, scratch.file());
    if (!scratch.close() || !copied) return request.line.fail(EXIT_FAILED, "cannot read standard input");
    const LumoError result = ini.load(scratch.path());
    if (result == SUCCESS) return EXIT_OK;
    return request.line.fail(EXIT_FAILED, "(standard input): " + iniLoadFailure(ini, result));
}

int load(const IniRequest& request, IniParser& ini, bool mayBeMissing) {
    if (request.file == "-") return loadStandardInput(request, ini);
    if (mayBeMissing && !pathExists(request.file)) return EXIT_OK;
    const LumoError result = ini.load(request.file);
    if (result == SUCCESS) return EXIT_OK;
    if (result == FILE_NOT_FOUND) return request.line.fail(EXIT_FAILED, "cannot read " + request.file);
    return request.line.fail(EXIT_FAILED, request.file + ": " + iniLoadFailure(ini, result));
}

// Call this only after a lookup has failed: it tests just the section, and when that exists it
// takes for granted that the key was the missing part.
int missing(const IniRequest& request, const IniParser& ini, const std::string& section, const std::string& key) {
    if (!hasSection(ini, section))
        return request.line.fail(EXIT_FAILED, "no section [" + section + "] in " + request.file);
    return request.line.fail(EXIT_FAILED, "no key '" + key + "' in section [" + section + "] of " + request.file);
}

int saveToStandardOutput(const IniRequest& request, const IniParser& ini) {
    ScratchFile scratch;
    if (!scratch.close() || scratch.path().empty() || ini.save(scratch.path()) != SUCCESS)
        return request.line.fail(EXIT_FAILED, "cannot make a temporary file for standard output");
    std::FILE* file = std::fopen(scratch.path().c_str(), "rb");
    const bool copied = file != nullptr && copyStream(file, stdout);
    if (file != nullptr) std::fclose(file);
    if (!copied || std::fflush(stdout) != 0) return request.line.fail(EXIT_FAILED, "cannot write standard output");
    return EXIT_OK;
}

int save(const IniRequest& request, const IniParser& ini) {
    if (request.file == "-") return saveToStandardOutput(request, ini);
    if (ini.save(request.file) == SUCCESS) return EXIT_OK;
    return request.line.fail(EXIT_FAILED, "cannot write " + request.file);
}

bool blankAtAnEnd(const std::string& text) {
    return !text.empty() && trimBlanks(text) != text;
}

std::string leadingSign(const std::string& name, const std::string& text) {
    return name + " begins with '" + text.substr(0, 1) + "'";
}

// Why a value that setValue refused would not read back in the common dialect: its first line stays on the key
// line, each further one becomes a continuation line, which an empty line or a comment would end instead.
std::string commonValueRefusal(const std::string& value) {
    if (value.find('\r') != std::string::npos) return "VALUE holds a carriage return";
    std::size_t begin = 0;
    for (std::size_t number = 1;; ++number) {
        const std::size_t end = value.find('\n', begin);
        const std::string part = value.substr(begin, end == std::string::npos ? end : end - begin);
        const std::string where = number == 1 ? "VALUE" : "line " + std::to_string(number) + " of VALUE";
        if (number > 1 && part.empty()) return where + " is empty, which would end the value";
        if (blankAtAnEnd(part)) return where + " begins or ends with a blank, which the common dialect drops";
        if (number > 1 && (part[0] == ';' || part[0] == '#')) return where + " would read as a comment";
        if (end == std::string::npos) return std::string();
        begin = end + 1;
    }
}

// Why the library refused to store a text, for the message: the first of its rules (the list at
// IniParser::setValue) that the text breaks; empty when none of them explains it.
std::string refusal(iniParser::IniDialect dialect, const std::string& section, const std::string& key,
                    const std::string& value) {
    const auto breaksLine = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    if (breaksLine(section)) return "SECTION holds a line break";
    if (breaksLine(key)) return "KEY holds a line break";
    if (dialect == iniParser::IniDialect::Exact) {
        if (breaksLine(value)) return "VALUE holds a line break, which the exact dialect cannot write";
        if (key.find('=') != std::string::npos) return "KEY holds '='";
        if (!key.empty() && (key[0] == ';' || key[0] == '[')) return leadingSign("KEY", key);
        if (key.empty() && value.empty()) return "an empty KEY needs a VALUE in the exact dialect";
        return std::string();
    }
    if (blankAtAnEnd(section)) return "SECTION begins or ends with a blank, which the common dialect drops";
    for (std::size_t close = section.find(']'); close != std::string::npos; close = section.find(']', close + 1)) {
        const std::size_t after = section.find_first_not_of(" \t", close + 1);
        if (after != std::string::npos && (section[after] == ';' || section[after] == '#'))
            return "SECTION holds ']' before a comment sign, which would end the header there";
    }
    if (blankAtAnEnd(key)) return "KEY begins or ends with a blank, which the common dialect drops";
    if (key.find_first_of("=:") != std::string::npos) return "KEY holds '=' or ':'";
    if (!key.empty() && (key[0] == ';' || key[0] == '#' || key[0] == '[')) return leadingSign("KEY", key);
    return commonValueRefusal(value);
}

// One field of a list row: the backslash, tab, line feed and carriage return written as \\, \t, \n and \r, so that
// every entry stays one row of three tab-separated fields whatever its text holds.
std::string listField(const std::string& text) {
    std::string field;
    field.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '\\': field += "\\\\"; break;
        case '\t': field += "\\t"; break;
        case '\n': field += "\\n"; break;
        case '\r': field += "\\r"; break;
        default: field += c;
        }
    }
    return field;
}

int get(const IniRequest& request, const std::vector<std::string>& operands) {
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, false); status != EXIT_OK) return status;
    std::string value;
    if (ini.getValue(operands[2], operands[3], value) != SUCCESS)
        return missing(request, ini, operands[2], operands[3]);
    // The size is given explicitly, so a value with zero bytes in it is printed whole. An empty
    // value prints just the line feed.
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

int set(const IniRequest& request, const std::vector<std::string>& operands) {
    const std::string& section = operands[2];
    const std::string& key = operands[3];
    const std::string& value = operands[4];
    // The library would make an empty SECTION a header "[]", which is rarely what a command line meant.
    if (section.empty()) return request.line.usageError("SECTION is empty");
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, true); status != EXIT_OK) return status;
    if (ini.setValue(section, key, value) != SUCCESS) {
        const std::string why = refusal(request.dialect, section, key, value);
        const std::string dialect = request.dialect == iniParser::IniDialect::Exact ? "exact" : "common";
        return request.line.usageError(why.empty() ? "the " + dialect + " dialect cannot store this text as given"
                                                   : why);
    }
    return save(request, ini);
}

int unset(const IniRequest& request, const std::vector<std::string>& operands) {
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, false); status != EXIT_OK) return status;
    // When there is nothing to remove, the command fails here and the file is not rewritten.
    if (ini.removeValue(operands[2], operands[3]) != SUCCESS) return missing(request, ini, operands[2], operands[3]);
    return save(request, ini);
}

int list(const IniRequest& request) {
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, false); status != EXIT_OK) return status;
    std::string text;
    for (const std::string& section : ini.getSections()) {
        const auto entries = ini.entries().find(section);
        if (entries == ini.entries().end()) continue;
        for (const auto& entry : entries->second)
            text += listField(section) + '\t' + listField(entry.key) + '\t' + listField(entry.value) + '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return EXIT_OK;
}

} // namespace

int iniCommand(const std::vector<std::string>& words) {
    argParser::Variable<std::string> dialectOption("dialect", "", "INI dialect", false, false, "common");
    CommandLine line("ini", synopsis, description);
    line.describe(dialectOption, "--dialect exact|common", "how the file is read and written (default common)");
    // A request for help wins even over a parse error: the usage is printed and its status
    // returned.
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    const std::vector<std::string>& operands = line.operands();
    if (operands.empty()) return line.usageError("expects get, set, unset or list");
    const std::string& action = operands[0];
    // The counts include the action word, and 0 marks an unknown action. The message takes that
    // word off again: "set FILE SECTION" has 3 operands where 5 are needed and reports that set
    // expects 4 operands, got 2.
    const std::size_t expected = action == "get"     ? 4
                                 : action == "set"   ? 5
                                 : action == "unset" ? 4
                                 : action == "list"  ? 2
                                                     : 0;
    if (expected == 0) return line.usageError("unknown ini command '" + action + "' (get, set, unset or list)");
    if (operands.size() != expected)
        return line.usageError(action + " expects " + std::to_string(expected - 1) + " operands, got " +
                               std::to_string(operands.size() - 1));
    const std::string dialectName = line.text(dialectOption);
    if (dialectName != "exact" && dialectName != "common")
        return line.usageError("unknown dialect '" + dialectName + "' (exact or common)");
    // The name was checked just above, so anything but "exact" is "common" here.
    const IniRequest request{line, operands[1],
                             dialectName == "exact" ? iniParser::IniDialect::Exact : iniParser::IniDialect::Common};
    if (request.file.empty()) return line.usageError("FILE is empty");
    if (action == "get") return get(request, operands);
    if (action == "set") return set(request, operands);
    if (action == "unset") return unset(request, operands);
    // Only list is left, since an unknown action already ended with expected == 0. A new action
    // needs its count above and its own line here.
    return list(request);
}

} // namespace lumoUtils::tool
