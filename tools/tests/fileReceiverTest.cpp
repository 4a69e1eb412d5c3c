// SPDX-License-Identifier: MIT
// The server's per-file transfer handling, fed packets directly: hostile headers and data never write outside the
// folder, never leave a partial file, and every refusal is answered.
#include "fileReceiver.hpp"

#include "codec.hpp"
#include "crc32.hpp"
#include "toolRunner.hpp"
#include "toolText.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

using lumoUtils::tool::Codec;
using lumoUtils::tool::FileReceiver;
using lumoUtils::tool::FileReport;
using toolTest::binaryBytes;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::TempFolder;
using toolTest::textBytes;

// Tests build packet lists in memory with header() and transfer(), push them through
// FileReceiver::takePacket by way of feed() or feedWithReady(), then compare the answers with what
// stands on disk. Packet order carries the protocol: a header, then data packets until the
// announced size is used up, then the next header. That is why many cases put a well-formed
// transfer behind a refused one: its "OK" shows that the receiver found the right packet boundary
// again. The fixture supplies the folder, and its expectOnly() looks for stray files both in it
// and beside it.
constexpr std::size_t mebibyte = 1u << 20;

// Size and checksum are passed separately from any content, so a test can announce values that the
// data does not match.
std::string header(const std::string& name, std::uint64_t size, std::uint32_t crc, Codec codec = Codec::NONE) {
    return lumoUtils::tool::buildHeader({name, size, crc, codec});
}

// The header and data packets of a well-formed transfer of `content`.
std::vector<std::string> transfer(const std::string& name, const std::string& content, Codec codec = Codec::NONE) {
    // Size and CRC describe the plain content even when a codec is used, not the coded bytes that
    // travel.
    std::vector<std::string> packets{header(name, content.size(), lumoUtils::tool::crc32(content), codec)};
    // Each chunk is encoded on its own. Content of 2.5 MiB gives offsets 0, 1 MiB and 2 MiB, so
    // three data packets after the header; empty content skips the loop, and the header alone is
    // the whole transfer.
    for (std::size_t offset = 0; offset < content.size(); offset += mebibyte) {
        std::string coded;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not
        // compile in a function that returns one.
        EXPECT_EQ(lumoUtils::tool::encode(codec, content.substr(offset, mebibyte), coded), lumoUtils::SUCCESS);
        packets.push_back(coded);
    }
    return packets;
}

// Feeds the packets and collects the answers, as the TCP server would send them.
std::vector<std::string> feed(FileReceiver& receiver, const std::vector<std::string>& packets) {
    std::vector<std::string> answers;
    // A report comes only when a file is completed or refused. Packets in mid-file or being
    // skipped add nothing, so the number of answers counts settled files, not packets.
    for (const std::string& packet : packets)
        if (const std::optional<FileReport> report = receiver.takePacket(packet)) answers.push_back(report->answer());
    return answers;
}

// The receiver works one level below the scratch folder, so a name such as "../inside2" that got
// through would create a file in scratch, where expectOnly() would see it.
class FileReceiverTest : public ::testing::Test {
protected:
    FileReceiverTest() : inside(scratch.path("inside")) { std::filesystem::create_directories(inside); }

    // Nothing but `names` inside, and nothing but the folder itself beside it.
    void expectOnly(const std::vector<std::string>& names) {
        // The lists are compared element by element, so callers give the names in alphabetical
        // order, not in the order of storing.
        EXPECT_EQ(listFolder(inside), names);
        EXPECT_EQ(listFolder(scratch.path()), std::vector<std::string>{"inside"});
    }

    // Must stay declared before inside: members are initialized in declaration order, and the
    // initializer of inside calls scratch.path().
    TempFolder scratch;
    std::string inside;
};

TEST_F(FileReceiverTest, StoresWellFormedFilesWithEveryCodec) {
    // Multiplied before dividing, this is 2621440 bytes: two full packets and a half one.
    const std::string content = textBytes(mebibyte * 5 / 2);
    const struct {
        const char* name;
        std::string bytes;
        Codec codec;
    } cases[] = {{"empty", "", Codec::NONE},
                 {"one", "x", Codec::NONE},
                 {"raw", binaryBytes(mebibyte + 7), Codec::NONE},
                 {"generic", content, Codec::GENERIC},
                 {"fixed", content, Codec::FIXED},
                 {"fixedBinary", binaryBytes(3000), Codec::FIXED}};
    // One receiver takes all the files in turn, so state left over from one file would spoil the
    // next.
    FileReceiver receiver(inside, false);
    for (const auto& file : cases) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(feed(receiver, transfer(file.name, file.bytes, file.codec)), std::vector<std::string>{"OK"});
        EXPECT_EQ(readFile(inside + "/" + file.name), file.bytes);
        EXPECT_FALSE(receiver.inFile());
    }
    expectOnly({"empty", "fixed", "fixedBinary", "generic", "one", "raw"});
}

TEST_F(FileReceiverTest, RefusesNamesThatLeaveTheFolderAndSkipsTheirData) {
    // Large enough for three data packets, the last of 10 bytes, so the receiver has to skip by
    // the announced size and not just drop one packet.
    const std::string content = binaryBytes(2 * mebibyte + 10);
    // The list covers path parts and separators, control characters, a name of 256 bytes, a
    // leading dot or minus, bidirectional controls and malformed UTF-8. The name with a zero byte
    // passes its length of 9, as the constructor would otherwise stop at the zero.
    for (const std::string& name : {std::string(""),
                                    std::string("."),
                                    std::string(".."),
                                    std::string("/etc/passwd"),
                                    std::string("../inside2"),
                                    std::string("a/b"),
                                    std::string("a\\b"),
                                    std::string("zero\0byte", 9),
                                    std::string("carriage\rreturn"),
                                    std::string("tab\t"),
                                    std::string(256, 'n'),
                                    std::string(".bashrc"),
                                    std::string("-rf"),
                                    std::string("ok\xE2\x80\xAEtxt.exe"),
                                    std::string("iso\xE2\x81\xA6late"),
                                    std::string("latin1\xE9"),
                                    std::string("over\xC0\xAFlong"),
                                    std::string("surrogate\xED\xA0\x80"),
                                    std::string("next\xC2\x85line"),
                                    std::string("del\x7F"),
                                    std::string("cut\xE2\x80")}) {
        // The names hold control bytes, so the trace shows a printable form.
        SCOPED_TRACE(lumoUtils::tool::printable(name));
        FileReceiver receiver(inside, false);
        std::vector<std::string> packets = transfer(name, content);
        const std::vector<std::string> next = transfer("next", "after the refused one");
        packets.insert(packets.end(), next.begin(), next.end());
        const auto answers = feed(receiver, packets);
        // Two answers for two files: the three skipped data packets must not be answered one by
        // one. ASSERT guards the indexing below.
        ASSERT_EQ(answers.size(), 2u);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(answers[0].rfind("ERROR ", 0), 0u) << answers[0];
        EXPECT_EQ(answers[1], "OK") << "the refused file's data was skipped, the next header read";
        expectOnly({"next"});
        // The folder is shared by all rounds, and a receiver that may not replace files would
        // refuse "next" the second time.
        std::filesystem::remove(inside + "/next");
    }
}

// An empty string from nameProblem means the name is accepted. Dots and minus signs are refused as
// the first character, not further in.
TEST(FileNames, ValidUtf8NamesWithDotsAndMinusSignsInsideAreTaken) {
    for (const char* name :
         {"r\xC3\xA9sum\xC3\xA9.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt", "a.b-c", "x-", "emoji\xF0\x9F\x98\x80"})
        EXPECT_EQ(lumoUtils::tool::nameProblem(name), "") << name;
}

// Feeds the packets as the TCP server does with the READY step: READY after each accepted header.
std::vector<std::string> feedWithReady(FileReceiver& receiver, const std::vector<std::string>& packets) {
    std::vector<std::string> answers;
    for (const std::string& packet : packets) {
        if (const std::optional<FileReport> report = receiver.takePacket(packet)) {
            answers.push_back(report->answer());
        } else if (receiver.takeReady()) {
            answers.push_back("READY");
        }
    }
    return answers;
}

TEST_F(FileReceiverTest, WithTheReadyStepARefusalAtTheHeaderReadsTheNextPacketAsAHeader) {
    toolTest::writeFile(inside + "/kept", "old");
    lumoUtils::tool::ReceiveRules rules;
    rules.readyStep = true;
    // The limit is inclusive: "fits" with 10 bytes is accepted, "big" with 11 is refused.
    rules.maxSize = 10;
    FileReceiver receiver(inside, false, rules);
    // The sender sends no data after a refused header, so the next packet is the next header.
    const std::vector<std::string> packets{header("kept", 3, 0),
                                           header("big", 11, 0),
                                           header("\xE2\x80\xAEx", 1, 0),
                                           header("fits", 10, lumoUtils::tool::crc32("0123456789")),
                                           "0123456789",
                                           header("empty", 0, 0)};
    const auto answers = feedWithReady(receiver, packets);
    // Six packets give six answers, since "fits" gets READY for its header and OK for its data.
    // The empty file announces CRC 0, which is the CRC-32 of no bytes.
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_NE(answers[0].find("file exists"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1], "ERROR file larger than the server's limit of 10 bytes");
    EXPECT_EQ(answers[2], "ERROR name holds a bidirectional control");
    EXPECT_EQ(answers[3], "READY");
    EXPECT_EQ(answers[4], "OK");
    EXPECT_EQ(answers[5], "OK") << "an empty file is answered at once, without READY";
    expectOnly({"empty", "fits", "kept"});
}

TEST_F(FileReceiverTest, RefusesASizeBeyondTheFreeSpaceAtTheHeader) {
    FileReceiver receiver(inside, false);
    // No disk has UINT64_MAX bytes free. The refused size still sets how much to skip, so the
    // valid header and the "x" after it are both swallowed as data of "huge".
    const auto answers =
        feed(receiver, {header("huge", UINT64_MAX, 0), header("small", 1, lumoUtils::tool::crc32("x")), "x"});
    ASSERT_EQ(answers.size(), 1u) << "without the READY step the huge file's data would be skipped";
    EXPECT_EQ(answers[0].rfind("ERROR not enough free space (", 0), 0u) << answers[0];
    expectOnly({});
}

TEST_F(FileReceiverTest, AnswersMalformedHeadersAndReadsTheNextPacketAsAHeader) {
    const std::string valid = header("ok", 2, lumoUtils::tool::crc32("hi"));
    // Each entry breaks the form in one way, among them a missing final newline, upper-case hex
    // digits, swapped lines, and a size of 2^64, one more than 64 bits can hold.
    const std::string cases[] = {
        "",
        "hello",
        "LUMO-FILE 2\nname=a\nsize=1\ncrc32=00000000\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=00000000\n",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=00000000\ncodec=none\nextra=1\n",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=00000000\ncodec=none",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=0000000G\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=ABCDEF01\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=-1\ncrc32=00000000\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=1x\ncrc32=00000000\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=18446744073709551616\ncrc32=00000000\ncodec=none\n",
        "LUMO-FILE 1\nname=a\nsize=1\ncrc32=00000000\ncodec=zip\n",
        "LUMO-FILE 1\nsize=1\nname=a\ncrc32=00000000\ncodec=none\n",
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad);
        FileReceiver receiver(inside, false);
        // A malformed header gives no size to skip by, so the very next packet has to be read as a
        // header.
        const auto answers = feed(receiver, {bad, valid, "hi"});
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].rfind("ERROR malformed header", 0), 0u) << answers[0];
        EXPECT_EQ(answers[1], "OK");
        expectOnly({"ok"});
        std::filesystem::remove(inside + "/ok");
    }
}

TEST_F(FileReceiverTest, RefusesBadDataWithNothingLeftBehind) {
    const std::string content = textBytes(3000);
    const std::uint32_t crc = lumoUtils::tool::crc32(content);
    std::string generic;
    ASSERT_EQ(lumoUtils::tool::encode(Codec::GENERIC, content, generic), lumoUtils::SUCCESS);
    std::string corrupt = generic;
    // The header still announces all 3000 bytes; only the coded packet is cut short, so decoding
    // has to fail.
    corrupt.resize(corrupt.size() - 20);
    std::string claimsTooMuch = generic;
    claimsTooMuch[256] = 0x01; // length field now says 16 MiB and more
    std::string wrongCrc = content;
    // Flipping one bit keeps the length at 3000, so only the checksum can tell the difference.
    wrongCrc[10] = static_cast<char>(wrongCrc[10] ^ 1);
    // The announced sizes are chosen so that the intended check is the one that fires: 2 MiB
    // leaves room for a packet of 1 MiB and one byte, and 64 MiB leaves room for the claimed 16
    // MiB, so the packet limit refuses them and not the file size.
    const struct {
        const char* name;
        std::vector<std::string> packets;
        const char* reason;
    } cases[] = {
        {"beyondTheSize", {header("f", 3, crc), "four"}, "beyond the announced size"},
        {"wrongCrc", {header("f", content.size(), crc), wrongCrc}, "CRC mismatch"},
        {"overTheLimit", {header("f", 2 * mebibyte, crc), std::string(mebibyte + 1, 'x')}, "1 MiB limit"},
        {"codecClaimsTooMuch", {header("f", 64 * mebibyte, crc, Codec::GENERIC), claimsTooMuch}, "1 MiB limit"},
        {"corruptCodec", {header("f", content.size(), crc, Codec::GENERIC), corrupt}, "codec failure"},
        {"shortCodec", {header("f", content.size(), crc, Codec::FIXED), "ab"}, "malformed data packet"},
        {"emptyPacket", {header("f", 5, crc), ""}, "empty data packet"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        FileReceiver receiver(inside, false);
        const auto answers = feed(receiver, entry.packets);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].rfind("ERROR ", 0), 0u);
        EXPECT_NE(answers[0].find(entry.reason), std::string::npos) << answers[0];
        // The receiver is still alive here, so the partial file must be gone at the failure
        // itself, not only after destruction.
        expectOnly({});
    }
}

TEST_F(FileReceiverTest, AFileThatStopsHalfWayFailsAndIsRemoved) {
    const std::string content = binaryBytes(2 * mebibyte);
    const std::vector<std::string> packets = transfer("half", content);
    for (const bool quiet : {false, true}) {
        SCOPED_TRACE(quiet ? "went quiet" : "stream ended");
        FileReceiver receiver(inside, false);
        // The header and the first of two data packets leave 1 MiB outstanding, so the file stays
        // open and no answer is due.
        EXPECT_TRUE(feed(receiver, {packets[0], packets[1]}).empty());
        EXPECT_TRUE(receiver.inFile());
        // Both ways of giving up must return the failed report, remove the partial file and leave
        // the receiver ready for a new header.
        const auto report = quiet ? receiver.expire("no packet") : receiver.endOfStream("ended");
        ASSERT_TRUE(report.has_value());
        EXPECT_FALSE(report->ok);
        EXPECT_EQ(report->name, "half");
        expectOnly({});
        EXPECT_EQ(feed(receiver, transfer("next", "n")), std::vector<std::string>{"OK"});
        std::filesystem::remove(inside + "/next");
    }
    {
        // The inner scope destroys the receiver in mid-file before the folder is checked, so here
        // the destructor has to do the removing.
        FileReceiver dropped(inside, false);
        feed(dropped, {packets[0], packets[1]});
    }
    expectOnly({});
}

TEST_F(FileReceiverTest, ReplacesAnExistingFileOnlyWhenAllowed) {
    toolTest::writeFile(inside + "/kept", "old");
    FileReceiver careful(inside, false);
    // One byte over 1 MiB makes two data packets, both to be skipped after the refusal at the
    // header.
    std::vector<std::string> packets = transfer("kept", binaryBytes(mebibyte + 1));
    const std::vector<std::string> next = transfer("other", "x");
    packets.insert(packets.end(), next.begin(), next.end());
    const auto answers = feed(careful, packets);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].find("file exists"), std::string::npos) << answers[0];
    EXPECT_EQ(answers[1], "OK");
    EXPECT_EQ(readFile(inside + "/kept"), "old");

    // The second constructor argument permits replacing; the same name is now accepted.
    FileReceiver replacing(inside, true);
    EXPECT_EQ(feed(replacing, transfer("kept", "new")), std::vector<std::string>{"OK"});
    EXPECT_EQ(readFile(inside + "/kept"), "new");
    expectOnly({"kept", "other"});
}

} // namespace

// A data packet over the limit fails its file; the receiver then skips exactly the bytes the header still
// announced, so the packet after them is read as the next file's header.
TEST_F(FileReceiverTest, AnOversizedPacketSkipsExactlyTheRestOfItsFile) {
    const std::string content = binaryBytes(3 * mebibyte);
    // The three packets hold 1 MiB + 1, 1 MiB and 1 MiB - 1 bytes, 3 MiB together. The refused
    // packet counts towards the announced size, leaving 2 MiB - 1 to skip. If it did not count,
    // skipping would run on into the header of "next".
    std::vector<std::string> packets{header("big", content.size(), lumoUtils::tool::crc32(content)),
                                     content.substr(0, mebibyte + 1), content.substr(mebibyte + 1, mebibyte),
                                     content.substr(2 * mebibyte + 1)};
    for (const std::string& packet : transfer("next", "after the skipped file"))
        packets.push_back(packet);
    FileReceiver receiver(inside, false);
    const std::vector<std::string> answers = feed(receiver, packets);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0], "OK");
    EXPECT_EQ(answers[1], "OK");
    expectOnly({"next"});
    EXPECT_EQ(readFile(inside + "/next"), "after the skipped file");
}

// The failed file was reported when it failed; a stream that ends while its bytes are skipped adds no report.
TEST_F(FileReceiverTest, AStreamEndingWhileSkippingReportsTheFileOnce) {
    const std::string content = binaryBytes(3 * mebibyte);
    FileReceiver receiver(inside, false);
    EXPECT_EQ(feed(receiver,
                   {header("big", content.size(), lumoUtils::tool::crc32(content)), content.substr(0, mebibyte + 1)})
                  .size(),
              1u);
    EXPECT_FALSE(receiver.endOfStream("ended").has_value());
    // The end of the stream must also drop the 2 MiB - 1 bytes still to be skipped, or this
    // transfer would be swallowed as part of "big".
    EXPECT_EQ(feed(receiver, transfer("next", "n")), std::vector<std::string>{"OK"});
    expectOnly({"next"});
}

// A name of 255 bytes, the longest most file systems take, passes the name checks; one byte more is refused at the
// header for its length, before the file system is asked (which would refuse it for a reason of its own, or not at
// all). Storing the 255-byte name itself is left out: with the scratch folder's path it would pass the 260 bytes
// that Windows allows a whole path.
TEST_F(FileReceiverTest, NamesLongerThan255BytesAreRefusedForTheirLength) {
    const std::string longest(255, 'n');
    EXPECT_EQ(lumoUtils::tool::nameProblem(longest), "");
    FileReceiver receiver(inside, false);
    // Comparing the whole answer shows that the length was the reason, and the single element
    // shows that the 7 data bytes were skipped silently.
    EXPECT_EQ(feed(receiver, transfer(longest + "n", "refused")),
              std::vector<std::string>{lumoUtils::tool::errorAnswer("name longer than 255 bytes")});
    expectOnly({});
}
