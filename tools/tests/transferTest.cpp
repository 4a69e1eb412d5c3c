// SPDX-License-Identifier: MIT
// lumo serve and lumo send as a user runs them: real programs on loopback, real files, servers that stop by
// themselves (--count, --idle), and hostile peers written with the socket library.
#include "toolRunner.hpp"

#include "crc32.hpp"
#include "transferProtocol.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using toolTest::Background;
using toolTest::binaryBytes;
using toolTest::exists;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::textBytes;
using toolTest::writeFile;

// Each TEST_P on this fixture runs once per protocol name, read through GetParam(). Sources go in
// the "in" folder and the server writes to "out", so a listing of "out" shows only what the server
// left there. Tests here check a sender's result more strictly for tcp, where the server's verdict
// reaches the sender, than for udp.
class LumoTransfer : public ::testing::TestWithParam<const char*> {
protected:
    // The members are constructed before this body runs, so the temporary folder already exists
    // when its two subfolders are made.
    LumoTransfer() {
        std::filesystem::create_directories(folder.path("in"));
        std::filesystem::create_directories(folder.path("out"));
    }
    std::string protocol() const { return GetParam(); }
    std::string in(const std::string& name) const { return folder.path("in/" + name); }
    std::string out(const std::string& name = std::string()) const { return folder.path("out/" + name); }
    // Port 0 lets the system pick a free port, so tests can run side by side; the real number then
    // comes from server.port(). No stopping rule is built in: each caller has to pass --count or
    // --idle, or the server would run on and wait() would have nothing to wait for.
    std::vector<std::string> serve(std::vector<std::string> extra) const {
        std::vector<std::string> args{"serve", "--port", "0", "--protocol", protocol(), "--dir", out()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    std::vector<std::string> send(const std::uint16_t port, std::vector<std::string> extra) const {
        std::vector<std::string> args{"send", "--protocol", protocol(), "127.0.0.1", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    TempFolder folder;
};

// The sizes cover the edges: an empty file, a few bytes, and 3 * 1048576 + 5 = 3145733 bytes,
// which is no round multiple of a block size. The same server then takes a text file twice, once
// with each codec.
TEST_P(LumoTransfer, SeveralFilesArriveIntact) {
    const struct {
        const char* name;
        std::string bytes;
    } files[] = {{"empty", ""}, {"small.txt", "hello, lumo\n"}, {"large.bin", binaryBytes(3 * 1024 * 1024 + 5)}};
    std::vector<std::string> paths;
    for (const auto& file : files) {
        writeFile(in(file.name), file.bytes);
        paths.push_back(in(file.name));
    }
    const std::string text = textBytes(1536 * 1024);
    writeFile(in("notes.txt"), text);

    // The count has to match what is sent below: three plain files in one run plus one file for
    // each of two codecs makes 5. With a higher count the server would end only after 20 quiet
    // seconds.
    Background server(folder, serve({"--count", "5", "--idle", "20"}));
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    const auto plain = runLumo(folder, send(port, paths));
    EXPECT_EQ(plain.status, 0) << plain.err;
    // Each codec needs its own run, because --as accepts just one file. The different target names
    // keep the second copy from being refused as an existing file.
    for (const char* codec : {"generic", "fixed"}) {
        const auto packed = runLumo(
            folder, send(port, {in("notes.txt"), "--codec", codec, "--as", std::string("notes-") + codec + ".txt"}));
        EXPECT_EQ(packed.status, 0) << packed.err;
    }
    const auto served = server.wait();
    EXPECT_EQ(served.status, 0) << served.out << served.err;
    // rfind with start position 0 can match only at the beginning, so this demands that the
    // listening line is the very first output.
    EXPECT_EQ(served.out.rfind("listening on 127.0.0.1:" + std::to_string(port) + "\n", 0), 0u) << served.out;
    EXPECT_NE(served.out.find("received large.bin 3145733 ok\n"), std::string::npos) << served.out;
    EXPECT_NE(served.out.find("received empty 0 ok\n"), std::string::npos) << served.out;
    for (const auto& file : files)
        EXPECT_EQ(readFile(out(file.name)), file.bytes) << file.name;
    EXPECT_EQ(readFile(out("notes-generic.txt")), text);
    EXPECT_EQ(readFile(out("notes-fixed.txt")), text);
    // Comparing the whole listing, not just looking for the expected names, also catches leftover
    // temporary files. The expected names are in alphabetical order.
    EXPECT_EQ(listFolder(out()),
              (std::vector<std::string>{"empty", "large.bin", "notes-fixed.txt", "notes-generic.txt", "small.txt"}));
    // Over tcp the sender can report the server's verdict for a file. Over udp it must say that
    // delivery is unconfirmed, even though the checks above show that the files arrived.
    if (protocol() == "tcp") {
        EXPECT_NE(plain.out.find("sent large.bin 3145733 ok"), std::string::npos) << plain.out;
    } else {
        EXPECT_NE(plain.out.find("unconfirmed"), std::string::npos) << plain.out;
    }
}

TEST_P(LumoTransfer, ANameThatLeavesTheFolderIsRefusedAndTheServerGoesOn) {
    writeFile(in("payload"), "should never land outside");
    // A refused file does not use up the count: with --count 1 the server has to survive three bad
    // names and stop only after the good file.
    Background server(folder, serve({"--count", "1", "--idle", "20"}));
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    for (const char* name : {"../escaped", "..", "sub/dir"}) {
        const auto refused = runLumo(folder, send(port, {in("payload"), "--as", name}));
        // Only tcp brings the refusal back to the sender, so a udp sender's status is left
        // unchecked here. The server's output and the folder listing are checked for both
        // protocols.
        if (protocol() == "tcp") {
            EXPECT_EQ(refused.status, 1) << name;
            EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
        }
    }
    EXPECT_EQ(runLumo(folder, send(port, {in("payload")})).status, 0);
    const auto served = server.wait();
    EXPECT_EQ(served.status, 1) << "a file failed, so the server reports it";
    // The 25 is the length of the payload text, taken from the header. The refused file is still
    // reported with its name and size.
    EXPECT_NE(served.out.find("received ../escaped 25 failed: name holds a path separator"), std::string::npos)
        << served.out;
    EXPECT_EQ(listFolder(out()), std::vector<std::string>{"payload"});
    // From "out", the name "../escaped" would resolve to this path, so its absence shows that
    // nothing was written one level up.
    EXPECT_FALSE(exists(folder.path("escaped")));
}

TEST_P(LumoTransfer, AnExistingFileIsReplacedOnlyWithForce) {
    writeFile(in("data"), "new");
    writeFile(out("data"), "old");
    {
        // No --count here: the only file is refused and would never fill one, so the server is
        // left to end through its 2 second idle limit. The block ends this server's lifetime
        // before the second one starts.
        Background server(folder, serve({"--idle", "2"}));
        ASSERT_NE(server.port(), 0);
        const auto refused = runLumo(folder, send(server.port(), {in("data")}));
        if (protocol() == "tcp") {
            EXPECT_EQ(refused.status, 1);
        }
        // Ending through idle is normally status 0; the 1 comes from the refused file. This holds
        // for udp too, where the sender itself is not told.
        EXPECT_EQ(server.wait().status, 1);
        EXPECT_EQ(readFile(out("data")), "old");
    }
    Background server(folder, serve({"--count", "1", "--idle", "20", "--force"}));
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(runLumo(folder, send(server.port(), {in("data")})).status, 0);
    EXPECT_EQ(server.wait().status, 0);
    EXPECT_EQ(readFile(out("data")), "new");
}

TEST_P(LumoTransfer, IdleEndsAQuietServer) {
    const auto start = std::chrono::steady_clock::now();
    Background server(folder, serve({"--idle", "1"}));
    EXPECT_NE(server.port(), 0);
    const auto served = server.wait();
    EXPECT_EQ(served.status, 0) << served.err;
    // The clock starts before the program does, so the bound includes start-up time. 15 seconds is
    // generous for a 1 second idle limit, which keeps slow machines from failing the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

INSTANTIATE_TEST_SUITE_P(Protocols, LumoTransfer, ::testing::Values("tcp", "udp"));

TEST(LumoServe, StopsCleanlyOnSigterm) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "no POSIX signals under Wine";
    TempFolder folder;
    // The idle limit of 30 seconds is longer than the two 10 second waits below together, so an
    // exit seen within them comes from the signal and not from idling.
    const long process = toolTest::system::start({"serve", "--port", "0", "--dir", folder.path(), "--idle", "30"},
                                                 folder.path("out"), folder.path("err"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Wait for a complete first line before signalling. A signal that arrives while the program is
    // still starting could kill it by the default action, and the test would then say nothing
    // about a clean stop.
    while (readFile(folder.path("out")).find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(readFile(folder.path("out")).find("listening on"), std::string::npos);
    toolTest::system::terminate(process);
    EXPECT_EQ(toolTest::system::waitFor(process, std::chrono::seconds(10)), 0) << readFile(folder.path("err"));
}

// A sender that dies in the middle of a file, played by a raw client: its file must go, the next one must come.
class LumoServeFaults : public ::testing::Test {
protected:
    static constexpr std::size_t half = 1u << 20;

    void SetUp() override {
        // Two halves of 1048576 bytes give the 2097152 that appears in the expected messages. The
        // header announces the full size and the checksum of all the content, so a test that sends
        // only the first half leaves the file unfinished.
        content = binaryBytes(2 * half, 5);
        packetHeader = lumoUtils::tool::buildHeader(
            {"dropped", content.size(), lumoUtils::tool::crc32(content), lumoUtils::tool::Codec::NONE});
        writeFile(folder.path("next"), "the next file");
    }

    TempFolder folder;
    std::string content;
    std::string packetHeader;
};

TEST_F(LumoServeFaults, AConnectionThatEndsMidFileFailsItAtOnce) {
    // Without --protocol the server speaks tcp, which is what the raw client needs. The dropped
    // file does not count, so --count 1 is met by the file sent afterwards.
    Background server(folder, {"serve", "--port", "0", "--dir", folder.path(), "--count", "1", "--idle", "20"});
    ASSERT_NE(server.port(), 0);
    {
        lumoUtils::sockets::TcpSocket dying;
        ASSERT_EQ(dying.connectToIP("127.0.0.1", server.port(), 5000), lumoUtils::SUCCESS);
        ASSERT_EQ(dying.writePacket(packetHeader), lumoUtils::SUCCESS);
        ASSERT_EQ(dying.writePacket(content.substr(0, half)), lumoUtils::SUCCESS);
    } // gone, as a killed process's connection is
    // The 10 second wait is shorter than the normal 30 second file timeout, so the failure has to
    // come from noticing the closed connection.
    EXPECT_TRUE(server.waitForOutput("received dropped 2097152 failed: connection ended in the middle of the file",
                                     std::chrono::seconds(10)));
    EXPECT_EQ(
        runLumo(folder, {"send", "127.0.0.1", std::to_string(server.port()), folder.path("next"), "--as", "after"})
            .status,
        0);
    const auto served = server.wait();
    // The later success does not clear the earlier failure: one failed file is enough to make the
    // final status 1.
    EXPECT_EQ(served.status, 1);
    EXPECT_NE(served.out.find("received dropped 2097152 failed: connection ended in the middle of the file"),
              std::string::npos)
        << served.out;
    EXPECT_FALSE(exists(folder.path("dropped")));
    EXPECT_EQ(readFile(folder.path("after")), "the next file");
    // The served folder also holds "next" and "after", so an empty listing cannot be demanded; the
    // names are searched for a leftover temporary file instead.
    for (const std::string& name : listFolder(folder.path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST_F(LumoServeFaults, AQuietSenderIsDroppedAfterTheTimeout) {
    // Only tests shorten the 30 s file timeout, through the environment.
    toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", "300");
    Background server(folder, {"serve", "--port", "0", "--dir", folder.path(), "--count", "1", "--idle", "20"});
    const std::uint16_t port = server.port(); // the server has started and read its environment
    // Child programs inherit this process's environment, so the 300 has to be replaced before
    // other programs are started. Doing it before port() returns could take the value away from
    // the server under test.
    toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", "");
    ASSERT_NE(port, 0);
    lumoUtils::sockets::TcpSocket stalled;
    ASSERT_EQ(stalled.connectToIP("127.0.0.1", server.port(), 5000), lumoUtils::SUCCESS);
    ASSERT_EQ(stalled.writePacket(packetHeader), lumoUtils::SUCCESS);
    std::string answer;
    ASSERT_EQ(stalled.receivePacket(answer), lumoUtils::SUCCESS);
    EXPECT_EQ(answer, "READY");
    ASSERT_EQ(stalled.writePacket(content.substr(0, half)), lumoUtils::SUCCESS);
    // The client stays connected but sends nothing more, so this receive blocks until the server
    // gives up on the file. The 300 ms from the environment show up in the answer as 0.3 s.
    ASSERT_EQ(stalled.receivePacket(answer), lumoUtils::SUCCESS) << "the server answers the dropped file";
    EXPECT_EQ(answer, "ERROR no packet for 0.3 s");
    EXPECT_FALSE(exists(folder.path("dropped")));
    // The stalled socket is still open at this point, so this also shows that a connection whose
    // file was dropped does not keep others from being served.
    EXPECT_EQ(
        runLumo(folder, {"send", "127.0.0.1", std::to_string(server.port()), folder.path("next"), "--as", "after"})
            .status,
        0);
    const auto served = server.wait();
    EXPECT_EQ(served.status, 1);
    EXPECT_EQ(readFile(folder.path("after")), "the next file");
}

TEST_F(LumoServeFaults, AKilledUdpSenderIsDroppedAfterTheTimeoutAndTheNextFileServed) {
    if (!toolTest::system::hasSignals()) GTEST_SKIP() << "no POSIX signals under Wine";
    // UDP sends are paced (about 100 MB/s), so a 32 MiB file is still in flight when the sender is killed.
    writeFile(folder.path("big"), binaryBytes(32u << 20, 3));
    // The server gets a folder of its own because "big", "next" and the sender's output files lie
    // in the parent. Whatever appears in "out" was therefore made by the server.
    std::filesystem::create_directories(folder.path("out"));
    toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", "300");
    Background server(folder, {"serve", "--protocol", "udp", "--port", "0", "--dir", folder.path("out"), "--count", "1",
                               "--idle", "20"});
    const std::uint16_t port = server.port();
    toolTest::system::setEnvironment("LUMO_TEST_FILE_TIMEOUT_MS", "");
    ASSERT_NE(port, 0);
    const long sender =
        toolTest::system::start({"send", "--protocol", "udp", "127.0.0.1", std::to_string(port), folder.path("big")},
                                folder.path("sender-out"), folder.path("sender-err"));
    // The server opens its temporary file when the header arrives: from then on the file is in the middle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listFolder(folder.path("out")).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Signal 9 cannot be caught, so the sender has no chance to tell the server that it is ending.
    toolTest::system::terminate(sender, 9);
    // A process killed by a signal is reported as 128 plus the signal number, here 137. It also
    // proves that the sender was still running and had not finished the file before the kill.
    EXPECT_EQ(toolTest::system::waitFor(sender, std::chrono::seconds(10)), 128 + 9);
    // Udp has no connection whose end the server could notice, so silence is the only sign and the
    // message is the timeout's. The size is 32 * 1048576 = 33554432.
    EXPECT_TRUE(server.waitForOutput("received big 33554432 failed: no packet for 0.3 s", std::chrono::seconds(10)));
    EXPECT_TRUE(listFolder(folder.path("out")).empty()) << "the partial file is gone";
    EXPECT_EQ(
        runLumo(folder, {"send", "--protocol", "udp", "127.0.0.1", std::to_string(port), folder.path("next")}).status,
        0);
    const auto served = server.wait();
    EXPECT_EQ(served.status, 1);
    EXPECT_EQ(readFile(folder.path("out/next")), "the next file");
    EXPECT_EQ(listFolder(folder.path("out")), std::vector<std::string>{"next"});
}

// A refusal decided at the header costs one round trip: the answer comes before any data, and the connection goes on
// with the next header.
TEST_F(LumoServeFaults, AHeaderIsAnsweredBeforeAnyDataIsSent) {
    writeFile(folder.path("taken"), "already here");
    // 1M means 1048576 bytes. There is no --count, so the server ends 3 seconds after the client
    // has gone quiet.
    Background server(folder, {"serve", "--port", "0", "--dir", folder.path(), "--max-size", "1M", "--idle", "3"});
    ASSERT_NE(server.port(), 0);
    lumoUtils::sockets::TcpSocket client;
    ASSERT_EQ(client.connectToIP("127.0.0.1", server.port(), 5000), lumoUtils::SUCCESS);
    // The sizes sit on both sides of the limit: "taken" has exactly 1048576 bytes, passes the size
    // check and fails only because the file exists, while "huge" is one byte over. "fits" comes
    // last because READY means the server now expects data, not another header.
    const struct {
        std::string name;
        std::uint64_t size;
        const char* answer;
    } headers[] = {{"taken", 1ull << 20, "ERROR file exists"},
                   {"huge", (1ull << 20) + 1, "ERROR file larger than the server's limit of 1048576 bytes"},
                   {".bashrc", 10, "ERROR name starts with a dot"},
                   {"fits", 3, "READY"}};
    std::string answer;
    for (const auto& entry : headers) {
        // Every header carries the checksum of "abc", but it matters only for "fits", the one file
        // whose 3 bytes are sent.
        ASSERT_EQ(client.writePacket(lumoUtils::tool::buildHeader(
                      {entry.name, entry.size, lumoUtils::tool::crc32("abc"), lumoUtils::tool::Codec::NONE})),
                  lumoUtils::SUCCESS);
        ASSERT_EQ(client.receivePacket(answer), lumoUtils::SUCCESS);
        EXPECT_EQ(answer.rfind(entry.answer, 0), 0u) << entry.name << ": " << answer;
    }
    ASSERT_EQ(client.writePacket(std::string("abc")), lumoUtils::SUCCESS);
    ASSERT_EQ(client.receivePacket(answer), lumoUtils::SUCCESS);
    EXPECT_EQ(answer, "OK");
    client.close();
    server.wait();
    EXPECT_EQ(readFile(folder.path("fits")), "abc");
    EXPECT_EQ(readFile(folder.path("taken")), "already here");
}

TEST(LumoTransferNames, DeceptiveNamesAreRefusedAtTheHeader) {
    TempFolder folder;
    std::filesystem::create_directories(folder.path("out"));
    writeFile(folder.path("f"), "payload");
    Background server(folder, {"serve", "--port", "0", "--dir", folder.path("out"), "--idle", "3"});
    ASSERT_NE(server.port(), 0);
    // Each name breaks a different rule. In the literals a hex escape swallows all hex digits that
    // follow it, so the letter right after one must not be a to f; "t" and "u" are fine.
    const struct {
        std::string name;
        const char* reason;
    } names[] = {{".bashrc", "name starts with a dot"},
                 {"-rf", "name starts with a minus sign"},
                 {"ok\xE2\x80\xAEtxt.exe", "name holds a bidirectional control"},
                 {"bad\xFFutf8", "name is not valid UTF-8"},
                 {"c1\xC2\x9B", "name holds a control character"}};
    for (const auto& entry : names) {
        // Status 1, not the usage status 2, is expected even for "-rf": the option parser has to
        // take it as the value of --as and leave the refusal to the server.
        const auto run =
            runLumo(folder, {"send", "--as", entry.name, "127.0.0.1", std::to_string(server.port()), folder.path("f")});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("refused: ") + entry.reason), std::string::npos) << run.err;
    }
    const auto served = server.wait();
    EXPECT_NE(served.out.find("received .bashrc 7 failed: name starts with a dot"), std::string::npos) << served.out;
    // The server prints the special bytes of a name as visible escapes, so a hostile name cannot
    // rearrange its output. The doubled backslashes here match single ones in the text, and 7 is
    // the length of "payload".
    EXPECT_NE(served.out.find("received ok\\xe2\\x80\\xaetxt.exe 7 failed"), std::string::npos) << served.out;
    EXPECT_TRUE(listFolder(folder.path("out")).empty());
}

TEST(LumoServeBind, AnAddressBeyondLoopbackWithoutASecretIsWarnedAbout) {
    TempFolder folder;
    // --insecure is required to listen beyond loopback without a secret; the usage table below
    // shows the same address rejected with status 2 when it is left out.
    const auto run = runLumo(folder, {"serve", "--port", "0", "--bind", "0.0.0.0", "--insecure", "--idle", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: no secret, so anyone who reaches 0.0.0.0 can write files here"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.rfind("listening on 0.0.0.0:", 0), 0u) << run.out;
}

// Finds out by trying: it listens on the IPv6 loopback address with a system-chosen port and
// closes again. The callback owns any socket it is handed, so it deletes it.
bool hasIpv6Loopback() {
    lumoUtils::sockets::TcpSocket probe;
    const bool listening =
        probe.listen(lumoUtils::sockets::Endpoint::loopback(0, lumoUtils::sockets::AddressFamily::IPv6), 1, false,
                     [](lumoUtils::sockets::TcpSocket* socket, lumoUtils::LumoError) { delete socket; }) ==
        lumoUtils::SUCCESS;
    probe.close();
    return listening;
}

TEST(LumoServeBind, AServerTakesFilesOnItsAddressOnlyOfEitherFamily) {
    TempFolder folder;
    std::filesystem::create_directories(folder.path("out"));
    writeFile(folder.path("f"), "x");
    // The server binds to one address, must accept a file through sendTo and must be unreachable
    // through elsewhere. The last field is the printed form up to the port, where an IPv6 address
    // stands in brackets.
    struct Case {
        const char* bind;
        const char* sendTo;
        const char* elsewhere;
        const char* listening;
    };
    std::vector<Case> cases;
    // Wine's loopback has 127.0.0.1 only.
    if (toolTest::system::hasSignals()) cases.push_back({"127.0.0.2", "127.0.0.2", "127.0.0.1", "127.0.0.2:"});
    if (hasIpv6Loopback()) cases.push_back({"::1", "::1", "127.0.0.1", "[::1]:"});
    if (cases.empty()) GTEST_SKIP() << "neither a second IPv4 loopback address nor IPv6 loopback here";
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.bind);
        // Every pass sends the same file into the same folder, so without --force the second pass
        // would be refused because "f" exists.
        Background server(folder, {"serve", "--port", "0", "--bind", entry.bind, "--dir", folder.path("out"), "--idle",
                                   "2", "--force"});
        const std::uint16_t port = server.port();
        ASSERT_NE(port, 0);
        const auto elsewhere = runLumo(folder, {"send", entry.elsewhere, std::to_string(port), folder.path("f")});
        EXPECT_EQ(elsewhere.status, 1);
        EXPECT_NE(elsewhere.err.find("cannot connect"), std::string::npos) << elsewhere.err;
        const auto bound = runLumo(folder, {"send", entry.sendTo, std::to_string(port), folder.path("f")});
        EXPECT_EQ(bound.status, 0) << bound.err;
        const auto served = server.wait();
        EXPECT_EQ(served.out.rfind(std::string("listening on ") + entry.listening + std::to_string(port) + "\n", 0), 0u)
            << served.out;
        EXPECT_NE(served.out.find("received f 1 ok"), std::string::npos) << served.out;
    }
}

// The first file is fine and the second is missing, so the run passes only if the whole list is
// checked before a connection is tried.
TEST(LumoSend, ChecksEveryFileBeforeConnecting) {
    TempFolder folder;
    writeFile(folder.path("f"), "x");
    // Nothing listens on the port: a file problem must be found first, without any traffic.
    const auto run = runLumo(folder, {"send", "127.0.0.1", "9", folder.path("f"), folder.path("missing")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot read " + folder.path("missing") + ": no such file"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("cannot connect"), std::string::npos) << run.err;
}

TEST(LumoTransferUsage, BadPortsAndOptionsGiveTheDocumentedStatus) {
    TempFolder folder;
    writeFile(folder.path("f"), "x");
    // Status 2 stands for a command line that is wrong in itself, and 1 for a valid one that fails
    // on the machine's state, such as a missing folder. Port 0 is bad for send although serve
    // accepts it. Messages are matched as substrings, so the surrounding wording may change.
    const struct {
        std::vector<std::string> args;
        int status;
        const char* message;
    } cases[] = {
        {{"serve", "--port", "70000"}, 2, "invalid value '70000'"},
        {{"serve", "--bind", "0.0.0.0", "--idle", "1"}, 2, "--insecure"},
        {{"serve", "--bind", "::", "--idle", "1"}, 2, "--insecure"},
        {{"serve", "--bind", "127.1", "--idle", "1"}, 2, "bad address '127.1'"},
        {{"serve", "--bind", "localhost", "--idle", "1"}, 2, "bad address 'localhost'"},
        {{"serve", "--max-size", "12Q", "--idle", "1"}, 2, "bad size '12Q'"},
        {{"serve", "--max-clients", "0", "--idle", "1"}, 2, "--max-clients must be at least 1"},
        {{"serve", "--port", "-1"}, 2, "invalid value '-1'"},
        {{"serve", "--protocol", "sctp"}, 2, "unknown protocol 'sctp'"},
        {{"serve", "--count", "many"}, 2, "invalid value 'many'"},
        {{"serve", "extra"}, 2, "takes no operands"},
        {{"serve", "--dir", folder.path("missing"), "--idle", "1"}, 1, "is not a folder"},
        {{"send", "127.0.0.1", "0", folder.path("f")}, 2, "bad port '0'"},
        {{"send", "127.0.0.1", "http", folder.path("f")}, 2, "bad port 'http'"},
        {{"send", "127.0.0.1", "9"}, 2, "expects HOST PORT FILE"},
        {{"send", "--codec", "zip", "127.0.0.1", "9", folder.path("f")}, 2, "unknown codec 'zip'"},
        {{"send", "--as", "x", "127.0.0.1", "9", folder.path("f"), folder.path("f")}, 2, "--as names a single FILE"},
        {{"send", "--bogus", "127.0.0.1", "9", folder.path("f")}, 2, "unknown option --bogus"},
        {{"demo", "--size", "2000"}, 2, "at most 1024"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        const auto run = runLumo(folder, entry.args);
        EXPECT_EQ(run.status, entry.status) << run.err;
        EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
    }
}

// The file exists and is readable, so the failure has to come from connecting and not from the
// check of the files.
TEST(LumoTransferUsage, SendingToAClosedPortFails) {
    TempFolder folder;
    writeFile(folder.path("f"), "x");
    // A port that was free a moment ago: bind, note it, close.
    std::uint16_t port = 0;
    {
        lumoUtils::sockets::UdpSocket probe;
        ASSERT_EQ(probe.bind(0), lumoUtils::SUCCESS);
        port = probe.getLocalPort();
    }
    const auto run = runLumo(folder, {"send", "127.0.0.1", std::to_string(port), folder.path("f")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot connect"), std::string::npos) << run.err;
}

TEST(LumoDemo, EveryRowPasses) {
    TempFolder folder;
    const auto run = runLumo(folder, {"demo", "--size", "2"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // Two protocols times three codec choices give six rows. Each is looked up by name, so a row
    // that was skipped fails the test even if the summary line reports success.
    for (const char* row : {"tcp none", "tcp generic", "tcp fixed", "udp none", "udp generic", "udp fixed"})
        EXPECT_NE(run.out.find(row), std::string::npos) << row;
    EXPECT_NE(run.out.find("every row passed"), std::string::npos) << run.out;
}

} // namespace
