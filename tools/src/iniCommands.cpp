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
    "  get    prints the value of KEY in SECTION and a line feed\n"
    "  set    sets KEY in SECTION to VALUE, creating the file or section when missing\n"
    "  unset  removes KEY from SECTION, every line of it\n"
    "  list   prints SECTION<TAB>KEY<TAB>VALUE for every entry, in saving order\n"
    "The section \"global\" holds the lines above the first header. FILE - reads standard input; set and unset\n"
    "then write the changed file to standard output.\n"
    "Dialects: common (the default) reads the files people have: ';' and '#' comments, '=' or ':' between key\n"
    "and value, blanks around them ignored, repeated keys (the last one counts); a save keeps the order of the\n"
    "sections and changes only the value text of a changed line. exact is the library's own format (key=value,\n"
    "';' comments, nothing trimmed), which saves sections in name order: set and unset on a file whose sections\n"
    "stand in another order write them back sorted by name.";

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

// A text the file format cannot hold as given would be written and read back as something else.
std::string unstorable(iniParser::IniDialect dialect, const std::string& section, const std::string& key,
                       const std::string& value) {
    const auto breaksLine = [](const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; };
    if (breaksLine(section)) return "SECTION holds a line break";
    if (breaksLine(key)) return "KEY holds a line break";
    if (breaksLine(value)) return "VALUE holds a line break";
    if (section.empty()) return "SECTION is empty";
    if (key.empty()) return "KEY is empty";
    if (dialect == iniParser::IniDialect::Exact) {
        if (key.find('=') != std::string::npos) return "KEY holds '='";
        if (key[0] == ';' || key[0] == '[') return "KEY begins with '" + key.substr(0, 1) + "'";
        return std::string();
    }
    const auto trimmed = [](const std::string& text) { return trimBlanks(text) == text; };
    if (key.find_first_of("=:") != std::string::npos) return "KEY holds '=' or ':'";
    if (key[0] == ';' || key[0] == '#' || key[0] == '[') return "KEY begins with '" + key.substr(0, 1) + "'";
    if (!trimmed(key)) return "KEY begins or ends with a blank, which the common dialect drops";
    if (!trimmed(value)) return "VALUE begins or ends with a blank, which the common dialect drops";
    if (!trimmed(section)) return "SECTION begins or ends with a blank, which the common dialect drops";
    if (section.find_first_of("[]") != std::string::npos) return "SECTION holds a bracket";
    return std::string();
}

int get(const IniRequest& request, const std::vector<std::string>& operands) {
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, false); status != EXIT_OK) return status;
    std::string value;
    if (ini.getValue(operands[2], operands[3], value) != SUCCESS)
        return missing(request, ini, operands[2], operands[3]);
    std::fwrite(value.data(), 1, value.size(), stdout);
    std::fputc('\n', stdout);
    return EXIT_OK;
}

int set(const IniRequest& request, const std::vector<std::string>& operands) {
    const std::string problem = unstorable(request.dialect, operands[2], operands[3], operands[4]);
    if (!problem.empty()) return request.line.usageError(problem);
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, true); status != EXIT_OK) return status;
    if (ini.setValue(operands[2], operands[3], operands[4]) != SUCCESS)
        return request.line.usageError(
            "the " + std::string(request.dialect == iniParser::IniDialect::Exact ? "exact" : "common") +
            " dialect cannot store this text as given");
    return save(request, ini);
}

int unset(const IniRequest& request, const std::vector<std::string>& operands) {
    IniParser ini(request.dialect);
    if (const int status = load(request, ini, false); status != EXIT_OK) return status;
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
            text += section + '\t' + entry.key + '\t' + entry.value + '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return EXIT_OK;
}

} // namespace

int iniCommand(const std::vector<std::string>& words) {
    argParser::Variable<std::string> dialectOption("dialect", "", "INI dialect", false, false, "common");
    CommandLine line("ini", synopsis, description);
    line.describe(dialectOption, "--dialect exact|common", "how the file is read and written (default common)");
    if (const int status = line.parse(words); status != EXIT_OK || line.helpAsked())
        return line.helpAsked() ? line.printUsage() : status;
    const std::vector<std::string>& operands = line.operands();
    if (operands.empty()) return line.usageError("expects get, set, unset or list");
    const std::string& action = operands[0];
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
    const IniRequest request{line, operands[1],
                             dialectName == "exact" ? iniParser::IniDialect::Exact : iniParser::IniDialect::Common};
    if (request.file.empty()) return line.usageError("FILE is empty");
    if (action == "get") return get(request, operands);
    if (action == "set") return set(request, operands);
    if (action == "unset") return unset(request, operands);
    return list(request);
}

} // namespace lumoUtils::tool
