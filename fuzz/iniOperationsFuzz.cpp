// SPDX-License-Identifier: MIT
// Fuzz target: sequences of INI operations (setValue, removeValue, removeSection, save, load, copy, move) on two
// documents, each checked against a plain model of what it must hold: section name to key to value.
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
using lumoUtils::iniParser::IniParser;

using Model = std::map<std::string, std::map<std::string, std::string>>;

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

// What the format can carry back through save and load: no line feed anywhere (a line break splits the line); a
// key without "=" (the first "=" ends the key) that does not look like a comment or a header; a value that does
// not end in a carriage return (it would be read as the end of a Windows line); and not both key and value empty
// (the line "=" is a one-byte filler line).
bool survivesSaving(const std::string& section, const std::string& key, const std::string& value) {
    if (section.find('\n') != std::string::npos || key.find('\n') != std::string::npos ||
        value.find('\n') != std::string::npos)
        return false;
    if (key.find('=') != std::string::npos) return false;
    if (!key.empty() && (key[0] == ';' || key[0] == '[')) return false;
    if (!value.empty() && value.back() == '\r') return false;
    if (key.empty() && value.empty()) return false;
    return true;
}

struct Slot {
    IniParser document;
    Model model;
};

void compare(const Slot& slot) {
    std::vector<std::string> expectedSections;
    if (slot.model.count("global")) expectedSections.push_back("global");
    for (const auto& [section, keys] : slot.model) {
        if (section != "global") expectedSections.push_back(section);
    }
    fuzz::require(slot.document.getSections() == expectedSections, "the sections are the model's, in saving order");
    for (const auto& [section, keys] : slot.model) {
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
    Slot slots[2];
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
            if (!survivesSaving(section, key, value)) break;
            slot.document.setValue(section, key, value);
            slot.model[section][key] = value;
            break;
        }
        case 2: {
            const std::string section = name(input);
            const std::string key = name(input);
            const auto found = slot.model.find(section);
            const bool present = found != slot.model.end() && found->second.count(key) != 0;
            fuzz::require(slot.document.removeValue(section, key) == (present ? SUCCESS : VALUE_NOT_FOUND),
                          "removeValue reports whether the key was there");
            if (present) found->second.erase(key);
            break;
        }
        case 3: {
            const std::string section = name(input);
            const bool present = slot.model.count(section) != 0;
            fuzz::require(slot.document.removeSection(section) == (present ? SUCCESS : VALUE_NOT_FOUND),
                          "removeSection reports whether the section was there");
            slot.model.erase(section);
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
            slot.model["global"]; // loading always gives the implicit section
            break;
        }
        case 6:
            other.document = slot.document;
            other.model = slot.model;
            break;
        case 7:
            other.document = std::move(slot.document);
            other.model = std::move(slot.model);
            slot.model.clear();
            break;
        }
        compare(slots[0]);
        compare(slots[1]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    run(input);
    return 0;
}
