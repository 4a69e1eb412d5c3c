// SPDX-License-Identifier: MIT
// Example: the command line of a small thumbnail tool, read with lumoUtils::argParser. It only prints what it
// would do, so the output is the same on every machine.
#include <lumoUtils/argParser.hpp>

#include <iostream>
#include <string>
#include <vector>

using lumoUtils::argParser::ArgumentList;
using lumoUtils::argParser::Parser;
using lumoUtils::argParser::Variable;

int main(int argc, char* argv[]) {
    Variable<int> size("size", "s", "edge length in pixels", true);
    Variable<bool> verbose("verbose", "v", "report every file");
    Variable<std::string> exclude("exclude", "x", "file to skip", false, true);
    Parser::addHelpTextLine({"size", "  -s, --size <pixels>   edge length of the thumbnails (required)"});
    Parser::addHelpTextLine({"verbose", "  -v, --verbose         report every file"});
    Parser::addHelpTextLine({"exclude", "  -x, --exclude <file>  skip this file (may be repeated)"});
    ArgumentList files; // receives the free arguments: the images

    // Skip the program's name: the parser treats every element it is given as an argument.
    const lumoUtils::LumoError result = Parser::parseArguments(argv + 1, argc - 1);
    // A help option does not end the parse, so the rest of the command line is still checked and shown.
    if (Parser::wasHelpSet())
        std::cout << "usage: thumbnails [options] <image>...\n" << Parser::getHelpText() << "\n\n";
    if (result != lumoUtils::SUCCESS) {
        if (Parser::wasHelpSet()) return 0; // "thumbnails --help" alone: no size given is no mistake then
        std::cerr << "thumbnails: " << Parser::getLastParserError() << "\n";
        return 2;
    }

    std::vector<std::string> skipped;
    if (exclude.isSet()) {
        skipped.push_back(exclude.getValue());
        skipped.insert(skipped.end(), exclude.getValues().begin(), exclude.getValues().end());
    }
    std::cout << "thumbnails of " << size.getValue() << "x" << size.getValue() << " pixels"
              << (verbose.getValue() ? ", verbose" : "") << "\n";
    for (const std::string& file : files) {
        bool skip = false;
        for (const std::string& name : skipped)
            skip = skip || name == file;
        if (skip) {
            if (verbose.getValue()) std::cout << "  skip " << file << "\n";
            continue;
        }
        const std::string::size_type dot = file.rfind('.');
        const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
        std::cout << "  " << file << " -> " << stem << ".thumb.png\n";
    }
    return 0;
}
