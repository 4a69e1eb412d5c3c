// SPDX-License-Identifier: MIT
// The tool's output files when the system fails their last steps (POSIX, through interposed calls): an error that
// shows only when the file is closed, a rename that fails, a target that exists. Each commit must fail with a
// reason, leave the target as it was and leave no temporary file.
#include "atomicFile.hpp"

#include "systemCallFaults.hpp"
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using lumoUtils::tool::AtomicFile;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::TempFolder;
using toolTest::writeFile;
namespace faults = lumoTest::faults;

struct CommitCase {
    const char* what;
    std::optional<faults::Fault> fault;
    bool targetExists;
    bool replace;
};

TEST(AtomicFileFault, AFailedCommitLeavesTheTargetAndNoTemporaryFile) {
    const CommitCase cases[] = {
        {"closing shows a write error", faults::Fault{faults::Call::fclose, 1, faults::Effect::fail, EIO}, false,
         false},
        {"closing shows a write error, over an old file",
         faults::Fault{faults::Call::fclose, 1, faults::Effect::fail, ENOSPC}, true, true},
        {"the rename fails", faults::Fault{faults::Call::rename, 1, faults::Effect::fail, EXDEV}, true, true},
        {"the target exists", std::nullopt, true, false},
    };
    const std::string newBytes(100000, 'n');
    for (const CommitCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string target = folder.path("out.bin");
        if (c.targetExists) writeFile(target, "old");
        AtomicFile file;
        std::string error;
        ASSERT_TRUE(file.open(target, error)) << error;
        ASSERT_TRUE(file.write(newBytes.data(), newBytes.size(), error)) << error;
        if (c.fault) faults::arm(*c.fault);
        EXPECT_FALSE(file.commit(c.replace, error));
        if (c.fault) {
            EXPECT_TRUE(faults::disarm()) << "the fault was never injected";
        }
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(file.isOpen());
        EXPECT_EQ(listFolder(folder.path()),
                  c.targetExists ? std::vector<std::string>{"out.bin"} : std::vector<std::string>{});
        if (c.targetExists) {
            EXPECT_EQ(readFile(target), "old");
        }
    }
}

} // namespace
