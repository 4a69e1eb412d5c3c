// SPDX-License-Identifier: MIT
// Fixture for the argument-parser tests: the parser's state is process-wide, so every test must leave it as it
// found it. TearDown checks the registry and puts back everything else a test may have changed.
#pragma once

#include <lumoUtils/argParser.hpp>

#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace lumoUtils::argParser::detail {

struct ParserAccess {
    static const std::vector<BasicVariable*>& variables() { return Parser::variableList; }
    static std::map<std::string, std::string>& helpTexts() { return Parser::helpTexts; }
    static std::vector<std::string>* arguments() { return Parser::arguments; }
    static bool errorOnFlag() { return Parser::errorOnFlag; }
};

} // namespace lumoUtils::argParser::detail

namespace argParserTests {

using lumoUtils::argParser::BasicVariable;
using lumoUtils::argParser::Parser;
using lumoUtils::argParser::detail::ParserAccess;

class ParserStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedVariables = ParserAccess::variables();
        savedHelpTexts = ParserAccess::helpTexts();
        savedArguments = ParserAccess::arguments();
        savedErrorOnFlag = ParserAccess::errorOnFlag();
        savedDialect = Parser::dialect();
    }

    void TearDown() override {
        EXPECT_EQ(ParserAccess::variables(), savedVariables) << "the registry differs from the one before the test";
        ParserAccess::helpTexts() = savedHelpTexts;
        Parser::registerArgumentsVector(savedArguments);
        Parser::setErrorOnFlag(savedErrorOnFlag);
        Parser::setDialect(savedDialect);
    }

    // Parses the given texts as the whole command line (no program name).
    static lumoUtils::LumoError parse(const std::vector<std::string>& texts) {
        std::vector<const char*> argv;
        for (const std::string& text : texts)
            argv.push_back(text.c_str());
        return Parser::parseArguments(argv.data(), static_cast<std::int32_t>(argv.size()));
    }

private:
    std::vector<BasicVariable*> savedVariables;
    std::map<std::string, std::string> savedHelpTexts;
    std::vector<std::string>* savedArguments = nullptr;
    bool savedErrorOnFlag = true;
    lumoUtils::argParser::ArgDialect savedDialect = lumoUtils::argParser::ArgDialect::Exact;
};

} // namespace argParserTests
