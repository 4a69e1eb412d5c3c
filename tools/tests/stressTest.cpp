// SPDX-License-Identifier: MIT
// Load: 16 lumo send processes to one lumo serve, 4 at a time (one address may hold 8 connections open, and a round
// may begin before the server has seen the last one close); every file must be stored intact.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using toolTest::Background;
using toolTest::binaryBytes;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::textBytes;
using toolTest::writeFile;

TEST(LumoStress, SixteenSendsFourAtATimeToOneServer) {
    constexpr int senders = 16;
    constexpr int atOnce = 4;
    TempFolder folder;
    std::filesystem::create_directories(folder.path("out"));
    std::vector<std::string> contents;
    for (int index = 0; index < senders; ++index) {
        // Sizes around and across the 1 MiB packet boundary, text and binary.
        const std::size_t size = 700 * 1024 + static_cast<std::size_t>(index) * 61 * 1024;
        contents.push_back(index % 2 == 0 ? binaryBytes(size, static_cast<std::uint32_t>(index + 1)) : textBytes(size));
        writeFile(folder.path("file" + std::to_string(index)), contents.back());
    }
    Background server(folder, {"serve", "--port", "0", "--dir", folder.path("out"), "--count", std::to_string(senders),
                               "--idle", "30"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);

    static const char* const codecs[] = {"none", "generic", "fixed"};
    std::vector<toolTest::Run> runs(senders);
    for (int first = 0; first < senders; first += atOnce) {
        std::vector<std::thread> threads;
        for (int index = first; index < first + atOnce; ++index) {
            threads.emplace_back([&, index] {
                runs[static_cast<std::size_t>(index)] =
                    runLumo(folder, {"send", "127.0.0.1", std::to_string(port),
                                     folder.path("file" + std::to_string(index)), "--codec", codecs[index % 3]});
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    for (int index = 0; index < senders; ++index)
        EXPECT_EQ(runs[static_cast<std::size_t>(index)].status, 0)
            << index << runs[static_cast<std::size_t>(index)].err;
    const auto served = server.wait();
    EXPECT_EQ(served.status, 0) << served.out;
    for (int index = 0; index < senders; ++index)
        EXPECT_EQ(readFile(folder.path("out/file" + std::to_string(index))), contents[static_cast<std::size_t>(index)])
            << index;
    EXPECT_EQ(toolTest::listFolder(folder.path("out")).size(), static_cast<std::size_t>(senders));
}

} // namespace
