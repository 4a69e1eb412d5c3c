// SPDX-License-Identifier: MIT
#include "toolRunner.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace toolTest {
namespace fs = std::filesystem;

namespace {

// Gives the tests scratch folders, whole-file reads and writes, generated contents, and lumo
// processes in the foreground or background. Both kinds of run build a shell line with
// system::commandLine, send the output streams to uniquely tagged files in the scratch folder, and
// block in std::system until the process ends. runLumo does so on the caller's thread. Background
// uses a thread of its own, while port and waitForOutput poll the growing output file and wait
// joins and collects the result.
std::string uniqueTag() {
    static std::atomic<unsigned> counter{0};
    // The random number separates test programs running at once; the atomic counter separates
    // names made by threads of one program.
    std::random_device device;
    return std::to_string(device()) + "-" + std::to_string(counter.fetch_add(1));
}

} // namespace

TempFolder::TempFolder() {
    root_ = (fs::temp_directory_path() / ("lumo-tool-test-" + uniqueTag())).string();
    fs::create_directories(root_);
}

TempFolder::~TempFolder() {
    // With an error_code a failed removal cannot throw out of the destructor.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::string TempFolder::path(const std::string& name) const {
    return name.empty() ? root_ : (fs::path(root_) / name).string();
}

std::string readFile(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream content;
    content << stream.rdbuf();
    return content.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so even a dangling symbolic link counts as existing.
    return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> listFolder(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    // A folder that cannot be opened yields the end iterator, so the result is empty.
    for (const auto& entry : fs::directory_iterator(path, ignored))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Run runLumo(const TempFolder& scratch, const std::vector<std::string>& args, const std::string& inputFile) {
    const std::string tag = uniqueTag();
    const std::string out = scratch.path("stdout-" + tag);
    const std::string err = scratch.path("stderr-" + tag);
    const std::string in = inputFile.empty() ? system::emptyInput() : inputFile;
    Run run;
    run.status =
        system::exitStatus(std::system(system::commandLine(system::programPath(), args, in, out, err).c_str()));
    run.out = readFile(out);
    run.err = readFile(err);
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
    return run;
}

Background::Background(const TempFolder& scratch, std::vector<std::string> args) {
    tag_ = uniqueTag();
    out_ = scratch.path("server-out-" + tag_);
    err_ = scratch.path("server-err-" + tag_);
    writeFile(out_, "");
    const std::string line = system::commandLine(system::programPath(), args, system::emptyInput(), out_, err_);
    // The thread keeps `this` and writes run_.status, so the object must stay in place and the
    // status may be read only after the join.
    thread_ = std::thread([this, line] { run_.status = system::exitStatus(std::system(line.c_str())); });
}

Background::~Background() {
    // Destroying a joinable std::thread would terminate the test program. This blocks until the
    // process ends by itself.
    wait();
}

std::uint16_t Background::port() {
    const std::string prefix = "listening on ";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string text = readFile(out_);
        const auto end = text.find('\n');
        if (end != std::string::npos) {
            const auto colon = text.rfind(':', end);
            if (text.compare(0, prefix.size(), prefix) != 0 || colon == std::string::npos) return 0;
            return static_cast<std::uint16_t>(std::stoul(text.substr(colon + 1, end - colon - 1)));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool Background::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The text is looked for before the clock is checked, so even a zero timeout looks once.
    while (readFile(out_).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

Run Background::wait() {
    // Only the first call joins and reads the files; later calls, the destructor's included, reuse
    // run_.
    if (!joined_) {
        thread_.join();
        joined_ = true;
        run_.out = readFile(out_);
        run_.err = readFile(err_);
    }
    return run_;
}

std::string binaryBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The high byte is taken because the low bits of such a generator repeat after short
        // cycles. Seed 1 gives state 1015568748, whose high byte is 60.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

std::string textBytes(std::size_t size) {
    static const char* const words[] = {"the ",  "quick ", "brown ", "fox ",     "jumps ",    "over ", "a ",    "lazy ",
                                        "dog\n", "and ",   "then ",  "sleeps, ", "dreaming ", "of ",   "lumo. "};
    std::string text;
    std::uint32_t state = 7;
    while (text.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The first state is 1025555898; shifted right by 16 it is 15648, and 15648 % 15 = 3 picks
        // "fox ".
        text += words[(state >> 16) % (sizeof words / sizeof words[0])];
    }
    // The last word may overshoot `size`, so it is cut off there.
    text.resize(size);
    return text;
}

} // namespace toolTest
