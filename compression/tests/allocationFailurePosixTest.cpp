// SPDX-License-Identifier: MIT
// Both codecs, both directions, when memory runs out: each case runs in a child process whose address space is
// capped a little above what it already uses, so the allocation of the output fails for real.
#include <lumoUtils/compression.hpp>

#include "lumoTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <new>
#include <random>
#include <string>

namespace lumoUtils::compression::algorithm {
namespace {

// Exit codes of the child besides a LumoError value.
constexpr int threwBadAlloc = 200;
constexpr int outputChanged = 201;
constexpr int cannotLimit = 202;
constexpr int threwOther = 203;

constexpr std::size_t headroom = std::size_t{16} << 20;

// The address space this process has mapped now, from /proc; 0 where the system does not say.
std::size_t mappedBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0;
    unsigned long pages = 0;
    const bool read = std::fscanf(statm, "%lu", &pages) == 1;
    std::fclose(statm);
    return read ? pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// Runs `operation` in a child whose address space may grow by `headroom` only, and returns how the child ended:
// the operation's result, threwBadAlloc, outputChanged (when a failed call touched its output) or cannotLimit.
// A child killed by a signal (an exception that escaped a thread, a crash) gives its negated signal number.
int runWithCappedMemory(const std::function<LumoError(std::string&)>& operation, bool outputMustStay) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const std::size_t mapped = mappedBytes();
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = mapped + headroom;
        if (mapped == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(cannotLimit);
        std::string output = "untouched";
        try {
            const LumoError result = operation(output);
            if (outputMustStay && result != SUCCESS && output != "untouched") ::_exit(outputChanged);
            ::_exit(static_cast<int>(result));
        } catch (const std::bad_alloc&) {
            ::_exit(threwBadAlloc);
        } catch (...) {
            ::_exit(threwOther);
        }
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1001;
}

struct Case {
    const char* name;
    std::function<LumoError(std::string&)> operation;
    int expected;
};

TEST(CompressionMemory, RunningOutIsReportedNeverACrash) {
    if (LUMO_SANITIZED_ADDRESS_SPACE) GTEST_SKIP() << "the sanitizer runtime reserves more address space than a cap";
    // Headers announcing 0xFFFFFFFF bytes: the decompressed output cannot fit under the cap.
    std::string generic(256, '\0');
    generic[0x61] = '\xFF';
    generic[0x62] = '\x7F';
    generic += std::string(4, '\xFF') + std::string(8, '\x55');
    const std::string fixed = std::string(4, '\xFF') + std::string(8, '\x55');
    // An input made before the cap, whose compressed form does not fit under it: random bytes compress to about
    // their own size (HuffmanGeneric) or to more than it (HuffmanFixed).
    std::mt19937 random(9);
    std::string input(headroom * 2, '\0');
    for (auto& byte : input)
        byte = static_cast<char>(random() & 0xFF);

    const Case cases[] = {
        {"HuffmanGeneric::decompress", [&](std::string& out) { return HuffmanGeneric::decompress(generic, out); },
         OUT_OF_MEMORY},
        {"HuffmanGeneric::decompress, 4 threads",
         [&](std::string& out) { return HuffmanGeneric::decompress(generic, out, 4); }, OUT_OF_MEMORY},
        {"HuffmanFixed::decompress", [&](std::string& out) { return HuffmanFixed::decompress(fixed, out); },
         OUT_OF_MEMORY},
        {"HuffmanFixed::decompress, 4 threads",
         [&](std::string& out) { return HuffmanFixed::decompress(fixed, out, 4); }, OUT_OF_MEMORY},
        // Compression turns no allocation failure into a result: the standard exception reaches the caller.
        {"HuffmanGeneric::compress", [&](std::string& out) { return HuffmanGeneric::compress(input, out); },
         threwBadAlloc},
        {"HuffmanGeneric::compress, 4 threads",
         [&](std::string& out) { return HuffmanGeneric::compress(input, out, 4); }, threwBadAlloc},
        {"HuffmanFixed::compress", [&](std::string& out) { return HuffmanFixed::compress(input, out); }, threwBadAlloc},
        {"HuffmanFixed::compress, 4 threads", [&](std::string& out) { return HuffmanFixed::compress(input, out, 4); },
         threwBadAlloc},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int ended = runWithCappedMemory(c.operation, true);
        if (ended == cannotLimit) GTEST_SKIP() << "this system cannot cap a process's address space";
        EXPECT_EQ(ended, c.expected) << "negative: killed by that signal; " << threwBadAlloc << ": std::bad_alloc; "
                                     << outputChanged << ": a failed call changed its output";
    }
}

// The cap itself must leave room for real work, or the cases above would fail for the wrong reason.
TEST(CompressionMemory, CappedChildStillCompressesWhatFits) {
    if (LUMO_SANITIZED_ADDRESS_SPACE) GTEST_SKIP() << "the sanitizer runtime reserves more address space than a cap";
    const std::string text(1 << 20, 'e');
    const int ended = runWithCappedMemory(
        [&](std::string& out) {
            std::string compressed;
            if (const LumoError result = HuffmanGeneric::compress(text, compressed, 4); result != SUCCESS)
                return result;
            return HuffmanGeneric::decompress(compressed, out, 4);
        },
        false);
    if (ended == cannotLimit) GTEST_SKIP() << "this system cannot cap a process's address space";
    EXPECT_EQ(ended, static_cast<int>(SUCCESS));
}

} // namespace
} // namespace lumoUtils::compression::algorithm
