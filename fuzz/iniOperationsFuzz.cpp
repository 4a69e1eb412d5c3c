// SPDX-License-Identifier: MIT
// Fuzz target: sequences of INI operations (setValue, removeValue, removeSection, save, load, copy, move) on two
// documents of one dialect, each checked against a plain model of what it must hold: section name to key to value,
// and the order in which the dialect lists the sections. setValue must refuse exactly the text the header names as
// refused. A document may also start from a file with continuation lines, repeated keys and repeated sections.
#include "fuzzInput.hpp"
#include "scratchFiles.hpp"

#include <lumoUtils/iniParser.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using lumoUtils::FILE_NOT_FOUND;
using lumoUtils::SUCCESS;
using lumoUtils::VALUE_NOT_FOUND;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;

struct Model {
    std::map<std::string, std::map<std::string, std::string>> sections;
    std::vector<std::string> added; // names in the order they came into being

    void add(const std::string& section) {
        if (sections.emplace(section, std::map<std::string, std::string>()).second) added.push_back(section);
    }
    void remove(const std::string& section) {
        sections.erase(section);
        added.erase(std::remove(added.begin(), added.end(), section), added.end());
    }
    // "global" first in both dialects; then Exact sorts by name and Common keeps the order of coming into being.
    std::vector<std::string> order(IniDialect dialect) const {
        std::vector<std::string> names;
        if (sections.count("global")) names.push_back("global");
        std::vector<std::string> others;
        for (const auto& name : added) {
            if (name != "global") others.push_back(name);
        }
        if (dialect == IniDialect::Exact) std::sort(others.begin(), others.end());
        names.insert(names.end(), others.begin(), others.end());
        return names;
    }
};

// Few distinct bytes, so names collide often; the format's own bytes among them.
std::string name(fuzz::Input& input) {
    static const char alphabet[] = {'a', 'b', 'c', ' ', '=', ';', '[', ']', '\r', '#', 'g', '\0', '\n', ':', '\t'};
    std::string text;
    const std::size_t length = input.choose(4);
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[input.choose(sizeof alphabet)];
    if (input.choose(16) == 0) text = "global";
    return text;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool holds(const std::string& text, const char* bytes) {
    return text.find_first_of(bytes) != std::string::npos;
}

bool blankAtAnEnd(const std::string& text) {
    return !text.empty() && (isBlank(text.front()) || isBlank(text.back()));
}

// The "\n"-separated parts of a Common value after the first: each becomes a continuation line, which a blank
// line or a comment line would end, and whose blanks at either end loading drops.
bool continuationPartsStorable(const std::string& value) {
    std::size_t end = value.find('\n');
    if (blankAtAnEnd(value.substr(0, end))) return false;
    while (end != std::string::npos) {
        const std::size_t begin = end + 1;
        end = value.find('\n', begin);
        const std::string part = value.substr(begin, end == std::string::npos ? end : end - begin);
        if (part.empty() || blankAtAnEnd(part) || part[0] == ';' || part[0] == '#') return false;
    }
    return true;
}

// What setValue stores, by the header's list of refusals. Both dialects: no line break in a section or key. Exact:
// none in a value either, no "=" in a key, a key not starting with ";" or "[", not both key and value empty.
// Common: no blanks around a section or key, no "]" in a section followed by blanks and a comment, no "=" or ":" in a
// key, a key not starting with ";", "#" or "[", no carriage return in a value, and value parts as above.
bool survivesSaving(IniDialect dialect, const std::string& section, const std::string& key, const std::string& value) {
    if (holds(section, "\r\n") || holds(key, "\r\n=")) return false;
    if (dialect == IniDialect::Exact) {
        if (holds(value, "\r\n")) return false;
        if (!key.empty() && (key[0] == ';' || key[0] == '[')) return false;
        return !(key.empty() && value.empty());
    }
    if (blankAtAnEnd(section) || blankAtAnEnd(key) || holds(key, ":") || holds(value, "\r")) return false;
    for (std::size_t close = section.find(']'); close != std::string::npos; close = section.find(']', close + 1)) {
        std::size_t after = close + 1;
        while (after < section.size() && isBlank(section[after]))
            ++after;
        if (after < section.size() && (section[after] == ';' || section[after] == '#')) return false;
    }
    if (!key.empty() && (key[0] == ';' || key[0] == '#' || key[0] == '[')) return false;
    return continuationPartsStorable(value);
}

// A Common file of the shapes that only loading makes: continuation lines, a repeated key and repeated sections.
const char* const commonSample = "top = 1\n  more\n[b]\nk = x\n\ty\nk = z\n[a]\nc:3\n[b]\nj = 2\n[global]\ng = 4\n";

// The model of a loaded document, from what it answers.
Model modelOf(const IniParser& document) {
    Model model;
    for (const auto& section : document.getSections()) {
        model.add(section);
        for (const auto& key : document.getKeys(section)) {
            std::string value;
            document.getValue(section, key, value);
            model.sections[section][key] = value;
        }
    }
    return model;
}

struct Slot {
    explicit Slot(IniDialect dialect) : document(dialect) {}
    IniParser document;
    Model model;
};

void compare(const Slot& slot, IniDialect dialect) {
    fuzz::require(slot.document.getSections() == slot.model.order(dialect),
                  "the sections are the model's, in saving order");
    for (const auto& [section, keys] : slot.model.sections) {
        std::vector<std::string> actualKeys = slot.document.getKeys(section);
        std::sort(actualKeys.begin(), actualKeys.end());
        std::vector<std::string> expectedKeys;
        for (const auto& [key, value] : keys)
            expectedKeys.push_back(key);
        fuzz::require(actualKeys == expectedKeys, "a section has the model's keys");
        for (const auto& [key, value] : keys) {
            std::string actual = "stale";
            fuzz::require(slot.document.getValue(section, key, actual) == SUCCESS && actual == value,
                          "every key has the model's value");
        }
    }
}

void run(fuzz::Input& input) {
    const IniDialect dialect = input.flag() ? IniDialect::Common : IniDialect::Exact;
    Slot slots[2] = {Slot(dialect), Slot(dialect)};
    std::optional<Model> savedModel; // what the scratch file holds, when a save succeeded
    const std::string file = fuzz::scratchFile("operations.ini");
    std::remove(file.c_str());

    for (int step = 0; step < 64 && !input.empty(); ++step) {
        Slot& slot = slots[input.choose(2)];
        Slot& other = &slot == &slots[0] ? slots[1] : slots[0];
        switch (input.choose(9)) {
        case 0:
        case 1: {
            const std::string section = name(input);
            const std::string key = name(input);
            const std::string value = name(input);
            const bool storable = survivesSaving(dialect, section, key, value);
            fuzz::require((slot.document.setValue(section, key, value) == SUCCESS) == storable,
                          "setValue refuses exactly the text that would not read back");
            if (!storable) break;
            slot.model.add(section);
            slot.model.sections[section][key] = value;
            break;
        }
        case 2: {
            const std::string section = name(input);
            const std::string key = name(input);
            const auto found = slot.model.sections.find(section);
            const bool present = found != slot.model.sections.end() && found->second.count(key) != 0;
            fuzz::require(slot.document.removeValue(section, key) == (present ? SUCCESS : VALUE_NOT_FOUND),
                          "removeValue reports whether the key was there");
            if (present) found->second.erase(key);
            break;
        }
        case 3: {
            const std::string section = name(input);
            const bool present = slot.model.sections.count(section) != 0;
            fuzz::require(slot.document.removeSection(section) == (present ? SUCCESS : VALUE_NOT_FOUND),
                          "removeSection reports whether the section was there");
            slot.model.remove(section);
            break;
        }
        case 4:
            fuzz::require(slot.document.save(file) == SUCCESS, "save to a writable folder succeeds");
            savedModel = slot.model;
            break;
        case 5: {
            const auto result = slot.document.load(file);
            if (!savedModel) {
                fuzz::require(result == FILE_NOT_FOUND, "loading a missing file fails and changes nothing");
                break;
            }
            fuzz::require(result == SUCCESS, "a saved file loads");
            slot.model = *savedModel;
            if (!slot.model.sections.count("global")) { // loading always gives the implicit section
                slot.model.sections["global"];
                slot.model.added.insert(slot.model.added.begin(), "global");
            }
            break;
        }
        case 6:
            other.document = slot.document;
            other.model = slot.model;
            break;
        case 7:
            other.document = std::move(slot.document);
            other.model = std::move(slot.model);
            slot.model = Model();
            break;
        case 8: {
            if (dialect != IniDialect::Common) break;
            const std::string sample = fuzz::scratchFile("sample.ini");
            fuzz::writeFile(sample, commonSample);
            fuzz::require(slot.document.load(sample) == SUCCESS, "the sample loads");
            slot.model = modelOf(slot.document);
            fuzz::require(slot.model.sections["b"]["k"] == "z" && slot.model.sections["global"]["top"] == "1\nmore",
                          "the sample reads as it should");
            break;
        }
        }
        compare(slots[0], dialect);
        compare(slots[1], dialect);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    run(input);
    return 0;
}
