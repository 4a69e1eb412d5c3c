// SPDX-License-Identifier: MIT
// Fuzz target: sequences of INI operations (setValue, removeValue, removeSection, save, load, copy, move) on two
// documents of one dialect, each checked against a plain model of what it must hold: section name to key to value,
// and the order in which the dialect lists the sections.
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
    static const char alphabet[] = {'a', 'b', 'c', ' ', '=', ';', '[', ']', '\r', '#', 'g', '\0'};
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

// What a dialect can carry back through save and load, as its header says. Both: no line feed anywhere (a line
// break splits the line) and no "=" in a key (the first "=" ends the key). Exact: a key that does not look like a
// comment or a header, and not both key and value empty (the line "=" is a one-byte filler line). Common: no
// blanks around a name, key or value (they are dropped), no ":" in a key (it separates too), a key whose first
// byte is not ";", "#" or "[", and a section name without "]".
bool survivesSaving(IniDialect dialect, const std::string& section, const std::string& key, const std::string& value) {
    for (const std::string* text : {&section, &key, &value}) {
        if (text->find('\n') != std::string::npos) return false;
    }
    if (key.find('=') != std::string::npos) return false;
    if (dialect == IniDialect::Exact) {
        if (!key.empty() && (key[0] == ';' || key[0] == '[')) return false;
        return !(key.empty() && value.empty());
    }
    for (const std::string* text : {&section, &key, &value}) {
        if (!text->empty() && (isBlank(text->front()) || isBlank(text->back()))) return false;
    }
    if (key.find(':') != std::string::npos || section.find(']') != std::string::npos) return false;
    return key.empty() || (key[0] != ';' && key[0] != '#' && key[0] != '[');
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
        switch (input.choose(8)) {
        case 0:
        case 1: {
            const std::string section = name(input);
            const std::string key = name(input);
            const std::string value = name(input);
            if (!survivesSaving(dialect, section, key, value)) break;
            slot.document.setValue(section, key, value);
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
