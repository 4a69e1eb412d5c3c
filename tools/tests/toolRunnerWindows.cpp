// SPDX-License-Identifier: MIT
// Running lumo from the tests on Windows (under Wine): through cmd.exe; no signals.
#include "toolRunner.hpp"

#include <cstdlib>

namespace toolTest::system {
namespace {

// The quoting that the C runtime's argument splitting undoes: backslashes are literal except before a quote.
std::string quote(const std::string& text) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

// The build names the program with its host path; Wine shows the host's root as drive Z:.
std::string windowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

} // namespace

std::string commandLine(const std::string& program, const std::vector<std::string>& args, const std::string& in,
                        const std::string& out, const std::string& err) {
    std::string line = quote(windowsPath(program));
    for (const std::string& arg : args)
        line += " " + quote(arg);
    line += " <" + quote(in) + " >" + quote(out) + " 2>" + quote(err);
    // cmd.exe /c strips the first and the last quote of a line that starts with one.
    return "\"" + line + "\"";
}

int exitStatus(int systemResult) {
    return systemResult;
}

std::string programPath() {
    return LUMO_PROGRAM;
}

std::string emptyInput() {
    return "NUL";
}

bool hasSignals() {
    return false;
}

long start(const std::vector<std::string>&, const std::string&, const std::string&) {
    return -1;
}

void terminate(long, int) {}

int waitFor(long, std::chrono::milliseconds) {
    return -1;
}

void setEnvironment(const std::string& name, const std::string& value) {
    _putenv_s(name.c_str(), value.c_str());
}

int shell(const std::string&) {
    return -1;
}

bool makeFifo(const std::string&) {
    return false;
}

int feedFifo(const std::string&, const std::string&) {
    return -1;
}

void closeFifo(int) {}

bool makeNullDevice(const std::string&) {
    return false;
}

bool runOnTerminal(const TempFolder&, const std::vector<std::string>&, OnTerminal, Run&, const std::string&) {
    return false;
}

long largestChildKib() {
    return 0;
}

int connectFrom(const std::string&, std::uint16_t) {
    return -1;
}

bool sendAll(int, const std::string&) {
    return false;
}

void closeConnection(int) {}

} // namespace toolTest::system
