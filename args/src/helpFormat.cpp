// SPDX-License-Identifier: MIT
// Parser::formatHelp: option lines generated from the registry, with wrapped descriptions in one column.
#include <lumoUtils/argParser.hpp>

#include <algorithm>
#include <string_view>

namespace lumoUtils::argParser {

namespace {

constexpr std::size_t indent = 2; // before the option text
constexpr std::size_t gap = 2;    // between the longest option text and the descriptions

std::string optionText(const BasicVariable& variable) {
    const std::string shortName = variable.getShortname();
    const std::string longName = variable.getLongname();
    std::string text;
    if (!longName.empty()) {
        if (shortName.size() == 1) text = "-" + shortName + ", ";
        text += "--" + longName;
    } else if (!shortName.empty()) {
        text = "-" + shortName;
    } else {
        return text;
    }
    if (!variable.isBool()) text += " <value>";
    return text;
}

// Appends `paragraph` in lines that start at `column` (the first one where `line` already stands) and end before
// `width` where the words allow; a word longer than the room gets a line of its own.
void appendWrapped(std::string& out, std::string& line, std::string_view paragraph, std::size_t column,
                   std::size_t width) {
    bool lineHasWord = false;
    std::size_t start = 0;
    while (start < paragraph.size()) {
        if (paragraph[start] == ' ') {
            ++start;
            continue;
        }
        std::size_t end = paragraph.find(' ', start);
        if (end == std::string_view::npos) end = paragraph.size();
        const std::string_view word = paragraph.substr(start, end - start);
        const std::size_t needed = word.size() + (lineHasWord ? 1 : 0);
        if (lineHasWord && line.size() + needed > width) {
            out += line + '\n';
            line.assign(column, ' ');
            lineHasWord = false;
        }
        if (lineHasWord) line += ' ';
        line.append(word);
        lineHasWord = true;
        start = end;
    }
    if (!lineHasWord) line.erase(line.find_last_not_of(' ') + 1); // an empty paragraph leaves no trailing blanks
    out += line + '\n';
    line.assign(column, ' ');
}

} // namespace

std::string Parser::formatHelp(std::size_t width) {
    std::vector<std::pair<std::string, std::string>> entries; // option text, description
    std::size_t longest = 0;
    for (const BasicVariable* variable : variableList) {
        std::string text = optionText(*variable);
        if (text.empty()) continue;
        longest = std::max(longest, text.size());
        entries.emplace_back(std::move(text), variable->getDescription());
    }
    const std::size_t column = std::min(indent + longest + gap, width / 2);

    std::string out;
    for (const auto& [text, description] : entries) {
        std::string line(indent, ' ');
        line += text;
        if (description.empty()) {
            out += line + '\n';
            continue;
        }
        if (line.size() + gap > column) {
            out += line + '\n';
            line.assign(column, ' ');
        } else {
            line.resize(column, ' ');
        }
        std::string_view rest = description;
        while (true) {
            const std::size_t lineFeed = rest.find('\n');
            appendWrapped(out, line, rest.substr(0, lineFeed), column, width);
            if (lineFeed == std::string_view::npos) break;
            rest.remove_prefix(lineFeed + 1);
        }
    }
    for (const auto& entry : helpTexts)
        out += entry.second + '\n';
    return out;
}

} // namespace lumoUtils::argParser
