// SPDX-License-Identifier: MIT
// lumo pack and unpack, run as a user would: real files in a temporary folder, exit statuses, nothing left behind.
#include "toolRunner.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using toolTest::binaryBytes;
using toolTest::exists;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::textBytes;
using toolTest::writeFile;

// Packs and unpacks real files with the lumo program and looks into the packed bytes. These begin
// with the four letters LUMO, then one codec byte (1 for generic, 2 for fixed), then the CRC-32 of
// the original in four bytes, and the coded data follows from offset 9. The tests read and damage
// files at these offsets, so a change of the layout has to be carried through here. Refusals are
// checked by exit status, by message and by what is left in the folder.
struct Content {
    const char* name;
    std::string bytes;
};

// The small contents are the edge cases; the binary one has 307200 bytes and the text one 204800.
std::vector<Content> contents() {
    return {{"empty", ""}, {"oneByte", "x"}, {"binary", binaryBytes(300 * 1024)}, {"text", textBytes(200 * 1024)}};
}

TEST(LumoPack, RoundTripsEveryContentWithBothCodecs) {
    for (const char* codec : {"generic", "fixed"}) {
        for (const Content& content : contents()) {
            SCOPED_TRACE(std::string(codec) + " " + content.name);
            // A new folder for each pair, because pack refuses to overwrite a packed file left by
            // the round before.
            TempFolder folder;
            const std::string original = folder.path(content.name);
            writeFile(original, content.bytes);
            const auto packed = runLumo(folder, {"pack", "--codec", codec, original});
            ASSERT_EQ(packed.status, 0) << packed.err;
            const std::string packedBytes = readFile(original + ".lumo");
            // The header alone takes 4 + 1 + 4 = 9 bytes, even for empty content. It is asserted
            // before the bytes are indexed.
            ASSERT_GE(packedBytes.size(), 9u);
            EXPECT_EQ(packedBytes.substr(0, 4), "LUMO");
            EXPECT_EQ(packedBytes[4], std::string(codec) == "generic" ? 1 : 2);
            EXPECT_NE(packed.err.find("bytes"), std::string::npos) << "sizes are reported on standard error";

            // The original is still in the folder, so the result goes to another name and the two
            // can be told apart.
            const auto unpacked = runLumo(folder, {"unpack", original + ".lumo", "--output", folder.path("back")});
            ASSERT_EQ(unpacked.status, 0) << unpacked.err;
            EXPECT_EQ(readFile(folder.path("back")), content.bytes);
        }
    }
}

// Offset 5 skips the magic and the codec byte. The value 0xCBF43926 must start with CB; in
// little-endian order the bytes would be 26 39 F4 CB.
TEST(LumoPack, StoresTheZlibCrcOfTheOriginalBigEndian) {
    TempFolder folder;
    writeFile(folder.path("digits"), "123456789");
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("digits")}).status, 0);
    // The check value of CRC-32 (zlib, PNG) for "123456789".
    EXPECT_EQ(readFile(folder.path("digits.lumo")).substr(5, 4), std::string("\xCB\xF4\x39\x26", 4));
}

TEST(LumoPack, StandardInputToStandardOutput) {
    TempFolder folder;
    const std::string original = binaryBytes(100 * 1024, 9) + textBytes(50 * 1024);
    writeFile(folder.path("in"), original);
    // The third argument of runLumo names the file that becomes standard input.
    const auto packed = runLumo(folder, {"pack", "-", "--codec", "fixed"}, folder.path("in"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    // Standard output must begin with the packed data itself, so the report of the sizes cannot go
    // there.
    ASSERT_EQ(packed.out.substr(0, 4), "LUMO");
    writeFile(folder.path("packed"), packed.out);
    const auto unpacked = runLumo(folder, {"unpack", "-"}, folder.path("packed"));
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, original);
}

TEST(LumoPack, OptionsMayStandBeforeOrAfterTheOperand) {
    TempFolder folder;
    writeFile(folder.path("notes.txt"), textBytes(5000));
    ASSERT_EQ(
        runLumo(folder, {"pack", "--codec", "fixed", folder.path("notes.txt"), "--output", folder.path("a")}).status,
        0);
    ASSERT_EQ(
        runLumo(folder, {"pack", folder.path("notes.txt"), "--codec", "fixed", "--output", folder.path("b")}).status,
        0);
    EXPECT_EQ(readFile(folder.path("a")), readFile(folder.path("b")));
    // Equal files alone would also result if --codec were ignored in both positions; the codec
    // byte 2 rules that out.
    EXPECT_EQ(readFile(folder.path("a"))[4], 2);
}

TEST(LumoUnpack, DamagedInputsFailWithNothingLeftAtTheOutput) {
    TempFolder folder;
    const std::string original = textBytes(64 * 1024);
    writeFile(folder.path("good"), original);
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("good")}).status, 0);
    const std::string good = readFile(folder.path("good.lumo"));
    std::string flipped = good;
    // XOR with a nonzero value is certain to change the byte.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x5A);
    std::string wrongCrc = good;
    // Byte 6 lies within the checksum at offsets 5 to 8, so the data still decodes and the
    // comparison at the end is what fails.
    wrongCrc[6] = static_cast<char>(wrongCrc[6] ^ 1);
    std::string unknownCodec = good;
    unknownCodec[4] = 7;
    // The cuts fall in different places: 6 bytes end inside the nine-byte header, while 100 bytes
    // hold the header and part of what follows.
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"wrongMagic", "LUMA" + good.substr(4), "magic"},
        {"tooShort", good.substr(0, 6), "too short"},
        {"truncated", good.substr(0, good.size() / 2), "truncated"},
        {"cutInTheTable", good.substr(0, 100), "truncated"},
        {"flippedByte", flipped, ""},
        {"wrongCrc", wrongCrc, "CRC mismatch"},
        {"unknownCodec", unknownCodec, "unknown codec"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        // A folder of its own for each row, so that the listing at the end can be compared with
        // the single input file.
        TempFolder work;
        writeFile(work.path("bad.lumo"), bad.bytes);
        const auto run = runLumo(work, {"unpack", work.path("bad.lumo")});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(run.err.rfind("lumo: unpack: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.message), std::string::npos) << run.err;
        EXPECT_EQ(listFolder(work.path()), std::vector<std::string>{"bad.lumo"}) << "nothing at OUT, no temporary";
    }
}

TEST(LumoPack, NeverOverwritesWithoutForce) {
    TempFolder folder;
    writeFile(folder.path("data"), "new content");
    writeFile(folder.path("data.lumo"), "precious");
    // The first run has no --force and meets an existing output; the message has to name the
    // option that would allow it.
    const auto refused = runLumo(folder, {"pack", folder.path("data")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(folder.path("data.lumo")), "precious");

    // A flag takes the next word as its value unless it begins with a minus sign, so it goes last...
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("data"), "--force"}).status, 0);
    EXPECT_EQ(readFile(folder.path("data.lumo")).substr(0, 4), "LUMO");
    // ... or gets its value spelled out anywhere.
    ASSERT_EQ(runLumo(folder, {"pack", "--force", "true", folder.path("data")}).status, 0);
    // A misplaced flag is the parser's clear usage error, never a silent misreading.
    const auto misplaced = runLumo(folder, {"pack", "--force", folder.path("data")});
    // The path was taken as the value of --force, which the parser cannot read as a truth value.
    // That makes it a wrong command line, status 2, unlike the refusal to overwrite with status 1.
    EXPECT_EQ(misplaced.status, 2);
    EXPECT_NE(misplaced.err.find("is not a valid value for variable"), std::string::npos) << misplaced.err;

    writeFile(folder.path("back"), "precious too");
    EXPECT_EQ(runLumo(folder, {"unpack", folder.path("data.lumo"), "--output", folder.path("back")}).status, 1);
    // Unpack follows the same rule as pack, and the old file must survive the refusal.
    EXPECT_EQ(readFile(folder.path("back")), "precious too");
    EXPECT_EQ(runLumo(folder, {"unpack", folder.path("data.lumo"), "--output", folder.path("back"), "--force"}).status,
              0);
    EXPECT_EQ(readFile(folder.path("back")), "new content");
}

TEST(LumoPack, RefusesFourGibibytesBeforeReadingThem) {
    TempFolder folder;
    const std::string huge = folder.path("huge");
    // resize_file needs an existing file, so an empty one is created first.
    writeFile(huge, "");
    // 5 << 30 is 5368709120, above the 4294967296 bytes of 4 GiB. The suffix ull is needed because
    // the result does not fit into 32 bits.
    std::filesystem::resize_file(huge, 5ull << 30); // sparse: no disk space used
    const auto run = runLumo(folder, {"pack", huge});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("too large"), std::string::npos) << run.err;
    EXPECT_FALSE(exists(huge + ".lumo"));
}

TEST(LumoPack, ReadsDefaultsFromTheConfigurationFile) {
    TempFolder folder;
    writeFile(folder.path("notes"), textBytes(4000));
    // The extra spaces around codec and fixed must be trimmed. The unknown key stands under
    // [unpack] and must not disturb pack, which succeeds with this same file.
    writeFile(folder.path("lumo.ini"), "[pack]\n  codec =  fixed \n[unpack]\nbogus=1\n");
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("lumo.ini")}).status, 0);
    EXPECT_EQ(readFile(folder.path("notes.lumo"))[4], 2);
    // The command line overrides the file.
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("lumo.ini"), "--codec", "generic",
                               "--force"})
                  .status,
              0);
    // The codec byte went from 2 to 1, which shows both that the option won over the file and that
    // --force replaced the earlier output.
    EXPECT_EQ(readFile(folder.path("notes.lumo"))[4], 1);

    // The file that served pack is refused here, because unpack reads the section with the unknown
    // key. The message must give both the key and the file, so that the user knows where to look.
    const auto unknownKey = runLumo(folder, {"unpack", folder.path("notes.lumo"), "--config", folder.path("lumo.ini")});
    EXPECT_EQ(unknownKey.status, 2);
    EXPECT_NE(unknownKey.err.find("bogus"), std::string::npos) << unknownKey.err;
    EXPECT_NE(unknownKey.err.find("lumo.ini"), std::string::npos) << unknownKey.err;

    writeFile(folder.path("bad.ini"), "[pack]\nforce=maybe\n");
    // notes.lumo exists, so a refusal to overwrite would give status 1; the 2 shows that the bad
    // value was noticed first.
    const auto badValue = runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("bad.ini")});
    EXPECT_EQ(badValue.status, 2);
    EXPECT_NE(badValue.err.find("force"), std::string::npos) << badValue.err;

    EXPECT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("missing.ini")}).status, 1);
}

} // namespace
