// SPDX-License-Identifier: MIT
// Random documents under random edits, in both dialects: after every sequence of edits, saving and loading again
// gives the sections, keys and values of the edited document, and the edited document holds what a plain model of
// the edits says. A refused edit changes nothing.
#include <lumoUtils/iniParser.hpp>

#include "iniTestFiles.hpp"
#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using lumoUtils::SUCCESS;
using lumoUtils::VALUE_NOT_FOUND;
using lumoUtils::WRONG_PARAMETERS;
using lumoUtils::iniParser::IniDialect;
using lumoUtils::iniParser::IniParser;

namespace {

class Random {
public:
    explicit Random(std::uint32_t seed) : state_(seed) {}
    std::uint32_t below(std::uint32_t bound) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % bound;
    }
    // Up to maxLength bytes from the given ones.
    std::string text(std::string_view bytes, std::uint32_t maxLength) {
        std::string out;
        for (std::uint32_t i = below(maxLength + 1); i > 0; --i)
            out += bytes[below(static_cast<std::uint32_t>(bytes.size()))];
        return out;
    }

private:
    std::uint32_t state_;
};

// Sections with their keys and values, and the sections in the order getSections gives them.
struct Contents {
    std::vector<std::string> sections;
    std::map<std::string, std::map<std::string, std::string>> values;
    bool operator==(const Contents& other) const { return sections == other.sections && values == other.values; }
};

Contents contentsOf(const IniParser& ini) {
    Contents contents;
    contents.sections = ini.getSections();
    for (const auto& section : contents.sections) {
        auto& keys = contents.values[section];
        for (const auto& key : ini.getKeys(section)) {
            std::string value;
            EXPECT_EQ(ini.getValue(section, key, value), SUCCESS);
            keys[key] = value;
        }
    }
    return contents;
}

void printTo(const Contents& contents, std::ostream* out) {
    for (const auto& section : contents.sections) {
        *out << "[" << section << "]";
        for (const auto& [key, value] : contents.values.at(section))
            *out << " <" << key << "=" << value << ">";
        *out << "\n";
    }
}

// A file of every kind of line the dialects know, continuation lines and repeated headers among them.
// Exact refuses repeated keys and sections, so its names get the line's number.
std::string randomFile(Random& random, IniDialect dialect) {
    const std::string_view anyBytes = "ab =:;#[] \t";
    const char* names[] = {"a", "b", "s t", "a", "b", "c", "d", "global"};
    std::string file;
    for (std::uint32_t l = random.below(12); l > 0; --l) {
        const std::string unique = dialect == IniDialect::Exact ? std::to_string(l) : std::string();
        // The parts of a line are drawn one per statement, last part first: the operands of + are evaluated in an
        // order each compiler picks, and the files (and the counts checked below) must not depend on the compiler.
        std::string line;
        switch (random.below(10)) {
        case 0: {
            const std::string comment = random.text(anyBytes, 6);
            const char* const marker = random.below(2) ? ";" : "#";
            line = random.text(" \t", 1) + marker + comment;
            break;
        }
        case 1: line = "[" + std::string(names[random.below(8)]) + unique + "]"; break;
        case 2: { // a continuation line, or an error
            const std::string text = random.text("abc", 4);
            line = random.text(" \t", 3) + text;
            break;
        }
        case 3: line = ""; break;
        default: {
            const std::string value = random.text(anyBytes, 6);
            const char* const separator = random.below(2) ? "=" : ":";
            const std::string key = random.text("abk", 3);
            line = random.text(" \t", 1) + key + unique + separator + value;
        }
        }
        file += line + (random.below(4) == 0 ? "\r\n" : "\n");
    }
    if (random.below(2) == 0 && !file.empty()) file.pop_back();
    return file;
}

// Names and values close to what the formats treat specially, so that edits are refused now and then.
std::string randomText(Random& random) {
    static const char* const pieces[] = {"a", "b", "k", "x y", " ", "\t", "\n", "\r", ";", "#", "[", "]", "=", ":"};
    std::string text;
    for (std::uint32_t i = random.below(4); i > 0; --i)
        text += pieces[random.below(sizeof pieces / sizeof pieces[0])];
    return text;
}

bool has(const std::vector<std::string>& sections, const std::string& section) {
    return std::find(sections.begin(), sections.end(), section) != sections.end();
}

// One random edit of the document, made in the model too. Returns whether setValue refused it.
bool edit(Random& random, IniParser& ini, IniDialect dialect, Contents& model) {
    const bool known = !model.sections.empty() && random.below(3) != 0;
    const std::string section =
        known ? model.sections[random.below(static_cast<std::uint32_t>(model.sections.size()))] : randomText(random);
    std::string key = randomText(random);
    const auto found = model.values.find(section);
    if (found != model.values.end() && !found->second.empty() && random.below(2) == 0) {
        auto it = found->second.begin();
        std::advance(it, random.below(static_cast<std::uint32_t>(found->second.size())));
        key = it->first;
    }
    const std::uint32_t kind = random.below(6);
    if (kind == 0) {
        const bool present = found != model.values.end() && found->second.erase(key) != 0;
        EXPECT_EQ(ini.removeValue(section, key), present ? SUCCESS : VALUE_NOT_FOUND);
        return false;
    }
    if (kind == 1) {
        const bool present = has(model.sections, section);
        EXPECT_EQ(ini.removeSection(section), present ? SUCCESS : VALUE_NOT_FOUND);
        model.sections.erase(std::remove(model.sections.begin(), model.sections.end(), section), model.sections.end());
        model.values.erase(section);
        return false;
    }
    const std::string value = randomText(random);
    const std::string before = iniTest::dump(ini);
    const auto result = ini.setValue(section, key, value);
    if (result == WRONG_PARAMETERS) {
        EXPECT_EQ(iniTest::dump(ini), before) << "a refused setValue changed the document";
        return true;
    }
    EXPECT_EQ(result, SUCCESS);
    if (!has(model.sections, section)) {
        // "global" comes first in saving order, every other new section last (Exact: then by name).
        model.sections.insert(section == "global" ? model.sections.begin() : model.sections.end(), section);
        if (dialect == IniDialect::Exact)
            std::sort(model.sections.begin() + (model.sections[0] == "global" ? 1 : 0), model.sections.end());
    }
    model.values[section][key] = value;
    return false;
}

} // namespace

TEST(IniEditProperty, SaveThenLoadGivesTheEditedDocument) {
    for (const IniDialect dialect : {IniDialect::Exact, IniDialect::Common}) {
        int loaded = 0;
        int edits = 0; // made, or removals of what was not there
        int refused = 0;
        for (std::uint32_t seed = 1; seed <= 300; ++seed) {
            Random random(seed);
            const std::string file = randomFile(random, dialect);
            SCOPED_TRACE((dialect == IniDialect::Exact ? "Exact, seed " : "Common, seed ") + std::to_string(seed) +
                         ", file: " + file);
            const iniTest::ScratchFolder folder;
            iniTest::writeBytes(folder.file("in.ini"), file);
            IniParser ini(dialect);
            if (ini.load(folder.file("in.ini")) != SUCCESS) continue;
            ++loaded;
            Contents model = contentsOf(ini);
            for (std::uint32_t step = random.below(12) + 1; step > 0; --step) {
                (edit(random, ini, dialect, model) ? refused : edits) += 1;
                ASSERT_EQ(contentsOf(ini), model);
            }
            IniParser back = iniTest::loadText(folder, iniTest::saveText(folder, ini), dialect);
            const Contents edited = contentsOf(ini);
            Contents reloaded = contentsOf(back);
            // Loading always gives the implicit section, which may have been removed.
            if (!has(edited.sections, "global") && reloaded.values["global"].empty()) {
                reloaded.sections.erase(std::remove(reloaded.sections.begin(), reloaded.sections.end(), "global"),
                                        reloaded.sections.end());
                reloaded.values.erase("global");
            }
            EXPECT_EQ(reloaded, edited) << [&] {
                std::ostringstream out;
                out << "edited:\n";
                printTo(edited, &out);
                out << "reloaded:\n";
                printTo(reloaded, &out);
                return out.str();
            }();
        }
        // Both outcomes must be common, or one side of the property would go untested.
        EXPECT_GT(loaded, 50);
        EXPECT_GT(edits, 300);
        EXPECT_GT(refused, 100);
    }
}
