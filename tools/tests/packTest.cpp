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

constexpr std::size_t headerSize = 8;
constexpr std::size_t blockHeaderSize = 13;
constexpr std::size_t endSize = 16;

std::uint64_t bigEndian(const std::string& bytes, std::size_t offset, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < count; ++index)
        value = value << 8 | static_cast<unsigned char>(bytes[offset + index]);
    return value;
}

// Packs and unpacks real files with the lumo program and looks into the packed bytes. These begin
// with the four letters LUMO, then one codec byte (1 for generic, 2 for fixed), then the CRC-32 of
// the original in four bytes, and the coded data follows from offset 9. The tests read and damage
// files at these offsets, so a change of the layout has to be carried through here. Refusals are
// checked by exit status, by message and by what is left in the folder.
struct Content {
    const char* name;
    std::string bytes;
};

std::vector<Content> contents() {
    return {{"empty", ""},
            {"oneByte", "x"},
            {"binary", binaryBytes(300 * 1024)},
            {"text", textBytes(200 * 1024)},
            {"mixed", textBytes(70 * 1024) + binaryBytes(70 * 1024, 5) + std::string(70 * 1024, 'z')}};
}

TEST(LumoPack, RoundTripsEveryContentWithBothCodecsAndAnyThreadCount) {
    for (const char* codec : {"generic", "fixed"}) {
        for (const Content& content : contents()) {
            SCOPED_TRACE(std::string(codec) + " " + content.name);
            TempFolder folder;
            const std::string original = folder.path(content.name);
            writeFile(original, content.bytes);
            // Blocks of 64 KiB, so the larger contents take several.
            const auto packed = runLumo(folder, {"pack", "--codec", codec, "-B", "16", "-T", "1", original});
            ASSERT_EQ(packed.status, 0) << packed.err;
            const std::string packedBytes = readFile(original + ".lumo");
            ASSERT_GE(packedBytes.size(), headerSize + endSize);
            EXPECT_EQ(packedBytes.substr(0, 8), std::string("LUMO\x80", 5) +
                                                    (std::string(codec) == "generic" ? '\1' : '\2') +
                                                    std::string("\x10\0", 2));
            EXPECT_EQ(bigEndian(packedBytes, packedBytes.size() - 12, 8), content.bytes.size());
            // Without a terminal and without -v no summary line.
            EXPECT_EQ(packed.err, "");

            const auto threaded =
                runLumo(folder, {"pack", "-B16", "-T4", "--codec", codec, original, "-o", folder.path("t")});
            ASSERT_EQ(threaded.status, 0) << threaded.err;
            EXPECT_EQ(readFile(folder.path("t")), packedBytes) << "the same bytes on any number of threads";

            for (const char* threads : {"1", "3"}) {
                const auto unpacked = runLumo(
                    folder, {"unpack", "-T", threads, original + ".lumo", "--output", folder.path("back"), "-f"});
                ASSERT_EQ(unpacked.status, 0) << unpacked.err;
                EXPECT_EQ(readFile(folder.path("back")), content.bytes);
            }
        }
    }
}

TEST(LumoPack, StoresBlocksThatCodingWouldNotShrinkAsTheyAre) {
    TempFolder folder;
    const std::string noise = binaryBytes(200 * 1024, 3);
    writeFile(folder.path("noise"), noise);
    ASSERT_EQ(runLumo(folder, {"pack", "-B", "16", folder.path("noise")}).status, 0);
    const std::string packed = readFile(folder.path("noise.lumo"));
    // 200 KiB in blocks of 64 KiB: four blocks, each only its header more than its bytes.
    EXPECT_EQ(packed.size(), noise.size() + 4 * blockHeaderSize + headerSize + endSize);
    EXPECT_EQ(packed[headerSize + 8], 0) << "first block stored";
    EXPECT_EQ(packed.substr(headerSize + blockHeaderSize, 16), noise.substr(0, 16));
}

TEST(LumoPack, StoresTheZlibCrcOfEachBlockAndOfTheWholeBigEndian) {
    TempFolder folder;
    writeFile(folder.path("digits"), "123456789");
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("digits")}).status, 0);
    const std::string packed = readFile(folder.path("digits.lumo"));
    // The check value of CRC-32 (zlib, PNG) for "123456789", once for the one block and once for the whole.
    const std::string check("\xCB\xF4\x39\x26", 4);
    EXPECT_EQ(packed.substr(headerSize + 9, 4), check);
    EXPECT_EQ(packed.substr(packed.size() - 4), check);

    // The whole CRC of several blocks is made from the blocks' CRCs: unpack checks it against the data.
    writeFile(folder.path("long"), textBytes(300 * 1024));
    ASSERT_EQ(runLumo(folder, {"pack", "-B", "16", "-T", "4", folder.path("long")}).status, 0);
    const auto run = runLumo(folder, {"unpack", "-c", folder.path("long.lumo")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, textBytes(300 * 1024));
}

TEST(LumoPack, StandardInputToStandardOutput) {
    TempFolder folder;
    const std::string original = binaryBytes(100 * 1024, 9) + textBytes(50 * 1024);
    writeFile(folder.path("in"), original);
    const auto packed = runLumo(folder, {"pack", "-", "--codec", "fixed", "-B", "16"}, folder.path("in"));
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(packed.out.substr(0, 5), "LUMO\x80");
    writeFile(folder.path("packed"), packed.out);
    const auto unpacked = runLumo(folder, {"unpack", "-"}, folder.path("packed"));
    ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    EXPECT_EQ(unpacked.out, original);
}

TEST(LumoPack, TakesOptionsAsGnuToolsSpellThem) {
    TempFolder folder;
    const std::string notes = folder.path("notes.txt");
    writeFile(notes, textBytes(5000));
    ASSERT_EQ(runLumo(folder, {"pack", notes}).status, 0);
    const std::string reference = readFile(notes + ".lumo");
    const std::string out = folder.path("out.lumo");
    const std::vector<std::vector<std::string>> spellings = {
        {"pack", "-o", out, notes},
        {"pack", notes, "--output=" + out, "--force"},
        {"pack", "-fo" + out, notes},
        {"pack", "-T4", "-fB20", notes, "--output", out},
        {"pack", "-kfqo", out, "--codec=generic", notes},
    };
    for (const auto& args : spellings) {
        SCOPED_TRACE(args[1]);
        const auto run = runLumo(folder, args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(out), reference);
    }
    const auto decompressed = runLumo(folder, {"pack", "-dc", out});
    ASSERT_EQ(decompressed.status, 0) << decompressed.err;
    EXPECT_EQ(decompressed.out, textBytes(5000));
    // After "--" every word is a FILE.
    const auto operand = runLumo(folder, {"pack", "--", "--force"});
    EXPECT_EQ(operand.status, 1);
    EXPECT_NE(operand.err.find("cannot open --force: No such file or directory"), std::string::npos) << operand.err;
}

TEST(LumoUnpack, ReadsFilesOfTheFirstFormat) {
    TempFolder folder;
    const std::string data = LUMO_TOOL_TEST_DATA;
    const std::string original = readFile(data + "/formatOne.txt");
    ASSERT_FALSE(original.empty());
    for (const char* codec : {"generic", "fixed"}) {
        SCOPED_TRACE(codec);
        const std::string file = data + "/formatOne-" + codec + ".lumo";
        EXPECT_NE(readFile(file)[4], '\x80');
        const auto run = runLumo(folder, {"unpack", "--stdout", file});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, original);
        std::string damaged = readFile(file);
        damaged[7] = static_cast<char>(damaged[7] ^ 1);
        writeFile(folder.path("damaged.lumo"), damaged);
        const auto refused = runLumo(folder, {"unpack", folder.path("damaged.lumo")});
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find("CRC mismatch"), std::string::npos) << refused.err;
        EXPECT_FALSE(exists(folder.path("damaged")));
    }
}

std::string withBigEndian(std::string bytes, std::size_t offset, std::uint64_t value, std::size_t count) {
    for (std::size_t index = count; index-- > 0;) {
        bytes[offset + index] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

std::string flipped(std::string bytes, std::size_t offset) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    return bytes;
}

TEST(LumoUnpack, DamagedInputsFailWithNothingLeftAtTheOutput) {
    TempFolder folder;
    // Two coded blocks of 64 KiB and a short stored one at the end.
    const std::string original = textBytes(128 * 1024) + binaryBytes(1000);
    writeFile(folder.path("good"), original);
    ASSERT_EQ(runLumo(folder, {"pack", "-B", "16", folder.path("good")}).status, 0);
    const std::string good = readFile(folder.path("good.lumo"));
    const std::size_t first = headerSize; // the first block header
    const std::size_t firstStored = bigEndian(good, first + 4, 4);
    ASSERT_EQ(good[first + 8], 1) << "the first block is coded";
    const std::size_t second = first + blockHeaderSize + firstStored;
    const std::size_t end = good.size() - endSize;
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"wrongMagic", "LUMA" + good.substr(4), "magic"},
        {"tooShort", good.substr(0, 3), "too short"},
        {"headerCut", good.substr(0, 6), "truncated"},
        {"unknownCodec", withBigEndian(good, 5, 7, 1), "unknown codec"},
        {"blockBitsTooSmall", withBigEndian(good, 6, 15, 1), "block size"},
        {"blockBitsTooLarge", withBigEndian(good, 6, 27, 1), "block size"},
        {"reservedByte", withBigEndian(good, 7, 1, 1), "reserved"},
        {"blockOverTheBlockSize", withBigEndian(good, first, (1u << 16) + 1, 4), "at most 65536"},
        {"blockAnnouncesFourGiB", withBigEndian(good, first, 0xFFFFFFFFu, 4), "at most 65536"},
        {"storedLengthOfAStoredBlock", withBigEndian(withBigEndian(good, first + 8, 0, 1), first + 4, 5, 4),
         "stored block"},
        {"codedNotSmaller", withBigEndian(good, first + 4, 1u << 16, 4), "coded block"},
        {"unknownKind", withBigEndian(good, first + 8, 2, 1), "unknown kind"},
        {"codecLengthField", flipped(good, first + blockHeaderSize + 258), "does not hold the block's length"},
        {"blockCrc", flipped(good, second + 9), "block 1: CRC mismatch"},
        {"codedBytes", flipped(good, first + blockHeaderSize + firstStored / 2), "block 0"},
        {"wholeCrc", flipped(good, good.size() - 1), "CRC mismatch of the whole"},
        {"totalLength", flipped(good, end + 11), "corrupt end"},
        {"truncatedInABlock", good.substr(0, second + 20), "truncated"},
        {"truncatedEnd", good.substr(0, good.size() - 3), "truncated"},
        {"endMissing", good.substr(0, end), "truncated"},
        {"bytesAfterTheEnd", good + "x", "bytes after the end"},
        {"secondFileAfterTheEnd", good + good, "bytes after the end"},
    };
    for (const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        TempFolder work;
        writeFile(work.path("bad.lumo"), bad.bytes);
        const auto run = runLumo(work, {"unpack", "-T", "2", work.path("bad.lumo")});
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
    const auto refused = runLumo(folder, {"pack", folder.path("data")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(folder.path("data.lumo")), "precious");

    // A flag never takes the next word: --force may stand anywhere.
    ASSERT_EQ(runLumo(folder, {"pack", "--force", folder.path("data")}).status, 0);
    EXPECT_EQ(readFile(folder.path("data.lumo")).substr(0, 4), "LUMO");
    ASSERT_EQ(runLumo(folder, {"pack", "-f", folder.path("data")}).status, 0);

    writeFile(folder.path("back"), "precious too");
    EXPECT_EQ(runLumo(folder, {"unpack", folder.path("data.lumo"), "--output", folder.path("back")}).status, 1);
    EXPECT_EQ(readFile(folder.path("back")), "precious too");
    EXPECT_EQ(runLumo(folder, {"unpack", "-f", folder.path("data.lumo"), "--output", folder.path("back")}).status, 0);
    EXPECT_EQ(readFile(folder.path("back")), "new content");
}

TEST(LumoPack, RefusesTheInputAsOutputThroughAnyName) {
    TempFolder folder;
    writeFile(folder.path("notes.txt"), "keep me");
    std::filesystem::create_hard_link(folder.path("notes.txt"), folder.path("hard"));
    writeFile(folder.path("notes.txt.lumo"), "keep me too");
    const struct {
        std::vector<std::string> args;
        const char* keeps;
    } cases[] = {
        {{"pack", folder.path("notes.txt"), "-f", "-o", folder.path("notes.txt")}, "notes.txt"},
        {{"pack", folder.path("notes.txt"), "-f", "-o", folder.path(".") + "/notes.txt"}, "notes.txt"},
        {{"pack", folder.path("notes.txt"), "-f", "-o", folder.path("hard")}, "notes.txt"},
        {{"unpack", folder.path("notes.txt.lumo"), "-f", "-o", folder.path("notes.txt.lumo")}, "notes.txt.lumo"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.args[4]);
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
    }
    if (toolTest::system::hasSignals()) {
        // Standard output appended to the input itself would grow it without end.
        const std::string line = "'" + toolTest::system::programPath() + "' pack -c '" + folder.path("notes.txt") +
                                 "' >> '" + folder.path("notes.txt") + "' 2>/dev/null";
        EXPECT_EQ(toolTest::system::shell(line), 1);
    }
    EXPECT_EQ(readFile(folder.path("notes.txt")), "keep me");
    EXPECT_EQ(readFile(folder.path("notes.txt.lumo")), "keep me too");
    EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"hard", "notes.txt", "notes.txt.lumo"}));
}

TEST(LumoPack, NamesTheSystemsReasonAndRefusesFolders) {
    TempFolder folder;
    writeFile(folder.path("notes.txt"), "text");
    std::filesystem::create_directories(folder.path("dir"));
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"pack", folder.path("missing")}, "cannot open "},
        {{"pack", folder.path("dir")}, " is a folder"},
        {{"pack", folder.path("notes.txt"), "-o", folder.path("dir")}, " is a folder"},
        {{"pack", folder.path("notes.txt"), "-o", folder.path("no/such/place")}, "cannot create a file beside"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
    }
    const auto missing = runLumo(folder, {"pack", folder.path("missing")});
    EXPECT_NE(missing.err.find("missing: No such file or directory"), std::string::npos) << missing.err;
    EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"dir", "notes.txt"}));
}

TEST(LumoPack, PacksSeveralFilesAndGoesOnAfterAFailure) {
    TempFolder folder;
    writeFile(folder.path("a"), textBytes(3000));
    writeFile(folder.path("b"), binaryBytes(2000));
    const auto run = runLumo(folder, {"pack", folder.path("a"), folder.path("missing"), folder.path("b")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("missing"), std::string::npos) << run.err;
    EXPECT_TRUE(exists(folder.path("a.lumo")));
    EXPECT_TRUE(exists(folder.path("b.lumo")));
    std::filesystem::remove(folder.path("a"));
    std::filesystem::remove(folder.path("b"));
    const auto back = runLumo(folder, {"unpack", folder.path("a.lumo"), folder.path("b.lumo")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(readFile(folder.path("a")), textBytes(3000));
    EXPECT_EQ(readFile(folder.path("b")), binaryBytes(2000));
    // Several originals join on standard output, as zcat does; packed files do not.
    const auto joined = runLumo(folder, {"unpack", "-c", folder.path("a.lumo"), folder.path("b.lumo")});
    EXPECT_EQ(joined.out, textBytes(3000) + binaryBytes(2000));
    EXPECT_EQ(runLumo(folder, {"pack", "-c", folder.path("a"), folder.path("b")}).status, 2);
    EXPECT_EQ(runLumo(folder, {"pack", "-o", folder.path("x"), folder.path("a"), folder.path("b")}).status, 2);
}

TEST(LumoPack, SummaryLineOnlyWhenAskedOrOnATerminal) {
    TempFolder folder;
    writeFile(folder.path("text"), textBytes(100 * 1000));
    writeFile(folder.path("noise"), binaryBytes(5000));
    writeFile(folder.path("empty"), "");
    const struct {
        std::vector<std::string> args;
        const char* name; // whose summary line comes; empty: no line at all
        const char* rest;
    } cases[] = {
        {{"pack", "-v", folder.path("text")}, "text", ": 100,000 \xE2\x86\x92 "},
        {{"pack", "-v", folder.path("noise")}, "noise", ": 5,000 \xE2\x86\x92 5,037 bytes, not smaller: stored, "},
        {{"pack", "-v", folder.path("empty")}, "empty", ": empty"},
        {{"pack", "-q", folder.path("text"), "-f"}, "", ""},
        {{"pack", folder.path("text"), "-f"}, "", ""},
        {{"unpack", "-v", folder.path("text.lumo"), "-c"}, "text.lumo", ": "},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(std::string(entry.name) + entry.rest);
        const auto run = runLumo(folder, entry.args);
        ASSERT_EQ(run.status, 0) << run.err;
        if (std::string(entry.name).empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_EQ(run.err.rfind(folder.path(entry.name) + entry.rest, 0), 0u) << run.err;
        }
    }
    const auto text = runLumo(folder, {"pack", "-vf", folder.path("text")});
    EXPECT_NE(text.err.find(" bytes ("), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(" %), "), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(" MB/s"), std::string::npos) << text.err;
    EXPECT_EQ(text.err.back(), '\n') << "one whole line";
}

TEST(LumoPack, AskesForForceBeforePackingAPackedName) {
    TempFolder folder;
    writeFile(folder.path("old.lumo"), "anything");
    const auto refused = runLumo(folder, {"pack", folder.path("old.lumo")});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("already ends in .lumo"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists(folder.path("old.lumo.lumo")));
    EXPECT_EQ(runLumo(folder, {"pack", "--force", folder.path("old.lumo")}).status, 0);
    EXPECT_TRUE(exists(folder.path("old.lumo.lumo")));
}

TEST(LumoPack, ReadsDefaultsFromTheConfigurationFile) {
    TempFolder folder;
    writeFile(folder.path("notes"), textBytes(4000));
    writeFile(folder.path("lumo.ini"), "[pack]\n  codec =  fixed \n[unpack]\nbogus=1\n");
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("lumo.ini")}).status, 0);
    EXPECT_EQ(readFile(folder.path("notes.lumo"))[5], 2);
    // The command line overrides the file.
    ASSERT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config=" + folder.path("lumo.ini"), "--codec",
                               "generic", "--force"})
                  .status,
              0);
    EXPECT_EQ(readFile(folder.path("notes.lumo"))[5], 1);

    const auto unknownKey = runLumo(folder, {"unpack", folder.path("notes.lumo"), "--config", folder.path("lumo.ini")});
    EXPECT_EQ(unknownKey.status, 2);
    EXPECT_NE(unknownKey.err.find("bogus"), std::string::npos) << unknownKey.err;
    EXPECT_NE(unknownKey.err.find("lumo.ini"), std::string::npos) << unknownKey.err;

    writeFile(folder.path("bad.ini"), "[pack]\nforce=maybe\n");
    const auto badValue = runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("bad.ini")});
    EXPECT_EQ(badValue.status, 2);
    EXPECT_NE(badValue.err.find("force"), std::string::npos) << badValue.err;

    EXPECT_EQ(runLumo(folder, {"pack", folder.path("notes"), "--config", folder.path("missing.ini")}).status, 1);
}

} // namespace
