// SPDX-License-Identifier: MIT
// lumo serve and lumo send with a shared secret, as a user runs them and as a man in the middle would attack them:
// relays on loopback that record, change and replay the traffic between the real programs.
#include "toolRunner.hpp"

#include "secretChannel.hpp"

#include <lumoUtils/sockets.hpp>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>

namespace {

using lumoUtils::SUCCESS;
using lumoUtils::sockets::TcpSocket;
using lumoUtils::sockets::UdpSocket;
using toolTest::Background;
using toolTest::binaryBytes;
using toolTest::exists;
using toolTest::listFolder;
using toolTest::readFile;
using toolTest::runLumo;
using toolTest::TempFolder;
using toolTest::writeFile;

// Passes the packets of one TCP connection between a sender and a server, keeping what the sender sent; it can
// change one byte of one of the sender's packets on the way.
class TcpRelay {
public:
    // Listens on a random port from 49152 to 65151 and tries again when one is taken, up to 200
    // times; if all fail, `port_` stays 0, which the tests check. With `changedPacket` at -1 no
    // packet index matches, so nothing is altered.
    explicit TcpRelay(std::uint16_t target, int changedPacket = -1) : target_(target), changed_(changedPacket) {
        std::mt19937 random(std::random_device{}());
        for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
            const auto candidate = static_cast<std::uint16_t>(49152 + random() % 16000);
            if (listener_.listen(candidate, 4, false, [this](TcpSocket* socket, lumoUtils::LumoError) {
                    // The callback hands the socket to the thread in `run`, so `accepted_` is set
                    // under the mutex that the waiting thread holds while it tests its condition.
                    const std::lock_guard<std::mutex> lock(mutex_);
                    accepted_.reset(socket);
                    arrived_.notify_all();
                }) == SUCCESS)
                port_ = candidate;
        }
        thread_ = std::thread([this] { run(); });
    }
    // Sets the flag under the mutex, so that a thread between testing its condition and going to
    // sleep cannot miss the wake-up. The flag only ends the wait for a connection; a relay already
    // running ends when one of its sides closes, and the join waits for that.
    ~TcpRelay() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            arrived_.notify_all();
        }
        thread_.join();
        listener_.close();
    }
    std::uint16_t port() const { return port_; }
    /// What the sender sent, once the connection is over (waits for it).
    std::vector<std::string> fromSender() {
        // The join makes it sound to read `packets_` without a lock, since its only writer has
        // ended. An empty thread takes the old one's place because the destructor joins again, and
        // joining a thread that is not joinable throws.
        thread_.join();
        thread_ = std::thread([] {});
        return packets_;
    }

private:
    // Waits for one connection, opens its own to the server and then copies both ways at once: a
    // second thread carries the answers while this one carries and records what the sender sends.
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        // After 20 seconds without a connection the thread gives up, so a sender that never
        // connects leaves an empty record and not a hanging test.
        arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return accepted_ || stopping_; });
        if (!accepted_) return;
        // The socket moves into a local variable while the lock is held. After the unlock the
        // relay works without the mutex, so the destructor is free to take it.
        std::unique_ptr<TcpSocket> sender = std::move(accepted_);
        lock.unlock();
        TcpSocket server;
        if (server.connectToIP("127.0.0.1", target_, 5000) != SUCCESS) return;
        std::thread answers([&] {
            std::string packet;
            while (server.receivePacket(packet) == SUCCESS)
                if (sender->writePacket(packet) != SUCCESS) break;
            // Once the server stops sending, closing the sender's side makes `receivePacket` in
            // the loop below fail. Without this, a server that hangs up early would leave that
            // loop waiting for a sender that is itself waiting.
            sender->close();
        });
        std::string packet;
        while (sender->receivePacket(packet) == SUCCESS) {
            // The packet is kept before it is altered, so the record holds what was really sent
            // and not what the server got.
            packets_.push_back(packet);
            // Indexes count from 0 and the packet is already in the list, hence the minus one:
            // with `changed_` at 4 the fifth packet has the lowest bit of its middle byte toggled.
            if (static_cast<int>(packets_.size()) - 1 == changed_) packet[packet.size() / 2] ^= 0x01;
            if (server.writePacket(packet) != SUCCESS) break;
        }
        // The close comes before the join because the answering thread may still be waiting in
        // `server.receivePacket`, and the close is what ends that wait.
        server.close();
        answers.join();
    }

    std::uint16_t target_;
    int changed_;
    std::uint16_t port_ = 0;
    TcpSocket listener_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::unique_ptr<TcpSocket> accepted_;
    bool stopping_ = false;
    // Written only by the relay's thread and without the mutex, so it may be read only after that
    // thread is joined, as `fromSender` does.
    std::vector<std::string> packets_;
    std::thread thread_;
};

// Passes UDP packets from a sender to a server and keeps them; it can change one byte of one of them.
class UdpRelay {
public:
    // Binds to port 0, for which the system picks a free port, and forwards from inside the
    // receive callback, so it needs no thread of its own. The answers of a server are not passed
    // back.
    explicit UdpRelay(std::uint16_t target, int changedPacket = -1) : target_(target), changed_(changedPacket) {
        EXPECT_EQ(socket_.bind(0), SUCCESS);
        socket_.receiveCallback(
            [this](std::vector<std::uint8_t> payload, std::string, std::uint16_t, lumoUtils::LumoError result) {
                if (result != SUCCESS) return;
                std::string packet(payload.begin(), payload.end());
                const std::lock_guard<std::mutex> lock(mutex_);
                // As in the TCP relay, the unaltered packet is kept, so `replay` sends what the
                // sender sent even when one packet was changed on the way.
                packets_.push_back(packet);
                if (static_cast<int>(packets_.size()) - 1 == changed_) packet[packet.size() / 2] ^= 0x01;
                (void)socket_.writePacket(lumoUtils::sockets::convertIP("127.0.0.1"), target_, packet);
            });
    }
    // The callback uses `mutex_` and `packets_`, which are declared after the socket and so
    // destroyed before it. Closing the socket here comes ahead of both.
    ~UdpRelay() { socket_.close(); }
    std::uint16_t port() const { return socket_.getLocalPort(); }
    std::vector<std::string> packets() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return packets_;
    }
    /// Sends the kept packets to the server again, from this relay's address.
    void replay() {
        // `packets` returns a copy, so the mutex is not held while sending and the callback can go
        // on adding to the list.
        for (const std::string& packet : packets())
            (void)socket_.writePacket(lumoUtils::sockets::convertIP("127.0.0.1"), target_, packet);
    }

private:
    std::uint16_t target_;
    int changed_;
    UdpSocket socket_;
    std::mutex mutex_;
    std::vector<std::string> packets_;
};

// Gives each test two different secrets made by the program itself and an `out` folder of its own
// for the server, so that listing `out` shows received files and never the keys or the files to
// send.
class SealedTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumoUtils::tool::encryptionAvailable()) GTEST_SKIP() << lumoUtils::tool::noEncryptionMessage;
        std::filesystem::create_directories(folder.path("out"));
        ASSERT_EQ(runLumo(folder, {"keygen", key()}).status, 0);
        ASSERT_EQ(runLumo(folder, {"keygen", folder.path("other.key")}).status, 0);
        // Takes the 64 digits without the line feed, for the search in `expectNoSecretIn`.
        secretText = readFile(key()).substr(0, 64);
    }
    std::string key() const { return folder.path("shared.key"); }
    std::string out(const std::string& name = std::string()) const { return folder.path("out/" + name); }
    // Every server here ends 3 s after its last packet.
    std::vector<std::string> serve(const std::string& protocol) const {
        // Port 0 lets the system choose, so tests can run side by side; the real port is then read
        // from the running server with `port()`.
        return {"serve", "--port", "0", "--protocol", protocol, "--dir", out(), "--idle", "3", "--secret-file", key()};
    }
    std::vector<std::string> send(const std::string& protocol, std::uint16_t port, const std::string& file,
                                  const std::string& keyFile) const {
        return {"send", "--protocol", protocol, "--secret-file", keyFile, "127.0.0.1", std::to_string(port), file};
    }
    // Nothing of the secret in anything a program printed.
    void expectNoSecretIn(const toolTest::Run& run) const {
        // Looks for the first 16 digits only, so that a message quoting just the start of the
        // secret is caught too.
        EXPECT_EQ(run.out.find(secretText.substr(0, 16)), std::string::npos);
        EXPECT_EQ(run.err.find(secretText.substr(0, 16)), std::string::npos);
    }

    TempFolder folder;
    std::string secretText;
};

TEST_F(SealedTransfer, KeygenWritesAPrivateRandomSecretAndReplacesOnlyWithForce) {
    const std::string first = readFile(key());
    ASSERT_EQ(first.size(), 65u);
    // The first character that is no lower case hexadecimal digit stands at index 64, so all
    // before it are digits and, with a size of 65, only the line feed follows.
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), 64u);
    EXPECT_EQ(first.back(), '\n');
    EXPECT_NE(readFile(folder.path("other.key")), first);
    const auto perms = std::filesystem::status(key()).permissions();
    // The mask leaves the nine permission bits for owner, group and others; they must be exactly
    // 0600, not merely include it.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto refused = runLumo(folder, {"keygen", key()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("exists"), std::string::npos) << refused.err;
    // A refusal must also leave the old secret as it was, since losing it would lock out every
    // machine that shares it.
    EXPECT_EQ(readFile(key()), first);
    EXPECT_EQ(runLumo(folder, {"keygen", key(), "--force"}).status, 0);
    EXPECT_NE(readFile(key()), first);
    // The exact list also shows that neither the refused nor the forced run left a temporary file
    // behind.
    EXPECT_EQ(listFolder(folder.path()), (std::vector<std::string>{"other.key", "out", "shared.key"}));
}

TEST_F(SealedTransfer, SecretFilesThatOthersCanReadOrThatHoldNoSecretAreRefused) {
    const std::string open = folder.path("open.key");
    // The copy holds a valid secret, so its mode is the only thing left to refuse. The same goes
    // for `runnable`, while `bad` has the right mode and the wrong content.
    writeFile(open, readFile(key()));
    std::filesystem::permissions(open, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    const std::string runnable = folder.path("runnable.key");
    writeFile(runnable, readFile(key()));
    std::filesystem::permissions(runnable, std::filesystem::perms::owner_all);
    const std::string bad = folder.path("bad.key");
    writeFile(bad, "not a secret\n");
    std::filesystem::permissions(bad, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    writeFile(folder.path("f"), "x");
    const struct {
        std::string file;
        const char* message;
    } cases[] = {{open, "has mode 0644, which lets others read or change it"},
                 {runnable, "has mode 0700"},
                 {bad, "does not hold 64 hexadecimal digits"},
                 {folder.path("missing.key"), "cannot read the secret file"}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.message);
        // Both commands must refuse each file. No server is started for `send`; the expected
        // message shows that it fails on the secret file and not on the connection.
        for (const auto& args :
             {std::vector<std::string>{"serve", "--port", "0", "--idle", "1", "--secret-file", entry.file},
              send("tcp", 9, folder.path("f"), entry.file)}) {
            const auto run = runLumo(folder, args);
            EXPECT_EQ(run.status, 1) << run.out;
            EXPECT_NE(run.err.find(entry.message), std::string::npos) << run.err;
            // Two of the refused files hold the real secret, so an error message that quoted the
            // file's content would show up here.
            expectNoSecretIn(run);
        }
    }
}

class SealedProtocols : public SealedTransfer, public ::testing::WithParamInterface<const char*> {};

TEST_P(SealedProtocols, TheRightSecretStoresAndAWrongOneStoresNothing) {
    const std::string protocol = GetParam();
    // The 11 extra bytes keep the size off any round block size, so the last piece of data is a
    // partial one.
    const std::string content = binaryBytes(3 * 1024 * 1024 + 11, 9);
    writeFile(folder.path("data.bin"), content);
    Background server(folder, serve(protocol));
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    const auto right = runLumo(folder, send(protocol, port, folder.path("data.bin"), key()));
    EXPECT_EQ(right.status, 0) << right.err;
    // The two senders that must fail use names of their own, so a file stored by mistake would
    // appear in the list and not hide behind `data.bin`.
    const auto wrong =
        runLumo(folder, {"send", "--protocol", protocol, "--secret-file", folder.path("other.key"), "--as", "wrong.bin",
                         "127.0.0.1", std::to_string(port), folder.path("data.bin")});
    const auto none = runLumo(folder, {"send", "--protocol", protocol, "--as", "none.bin", "127.0.0.1",
                                       std::to_string(port), folder.path("data.bin")});
    // Only the TCP sender is held to a status and a message, because over TCP the server's refusal
    // reaches it. Over UDP the server's output and folder are the evidence.
    if (protocol == "tcp") {
        EXPECT_EQ(wrong.status, 1);
        EXPECT_NE(wrong.err.find("the server refused the secret"), std::string::npos) << wrong.err;
        EXPECT_EQ(none.status, 1);
        EXPECT_NE(none.err.find("secret required"), std::string::npos) << none.err;
    }
    // The folder is checked only after the server has ended, when nothing can be written to it any
    // more.
    const auto served = server.wait();
    // With a secret the default is every address of both families.
    EXPECT_EQ(served.out.rfind("listening on " + lumoUtils::sockets::Endpoint::any(port).toString() + "\n", 0), 0u)
        << served.out;
    EXPECT_NE(served.out.find("authentication failed from 127.0.0.1"), std::string::npos) << served.out;
    EXPECT_EQ(readFile(out("data.bin")), content);
    EXPECT_EQ(listFolder(out()), std::vector<std::string>{"data.bin"});
    for (const auto* run : {&right, &wrong, &none, &served})
        expectNoSecretIn(*run);
}

INSTANTIATE_TEST_SUITE_P(Protocols, SealedProtocols, ::testing::Values("tcp", "udp"));

TEST_F(SealedTransfer, TheSecretFileCanComeFromTheConfiguration) {
    writeFile(folder.path("f"), "from the configuration");
    // Each command reads the section of its own name, so the key stands in both. Neither command
    // line below names a secret file.
    writeFile(folder.path("lumo.ini"), "[serve]\nsecret-file = " + key() + "\n[send]\nsecret-file = " + key() + "\n");
    Background server(folder,
                      {"serve", "--config", folder.path("lumo.ini"), "--port", "0", "--dir", out(), "--idle", "3"});
    const std::uint16_t port = server.port();
    ASSERT_NE(port, 0);
    // This sender gets no configuration and so has no secret. Its refusal proves that the server
    // did take the secret from the file.
    const auto plain = runLumo(folder, {"send", "--as", "plain", "127.0.0.1", std::to_string(port), folder.path("f")});
    EXPECT_EQ(plain.status, 1);
    EXPECT_NE(plain.err.find("secret required"), std::string::npos) << plain.err;
    const auto sealed = runLumo(
        folder, {"send", "--config", folder.path("lumo.ini"), "127.0.0.1", std::to_string(port), folder.path("f")});
    EXPECT_EQ(sealed.status, 0) << sealed.err;
    const auto served = server.wait();
    EXPECT_EQ(served.out.rfind("listening on " + lumoUtils::sockets::Endpoint::any(port).toString(), 0), 0u)
        << served.out;
    EXPECT_EQ(listFolder(out()), std::vector<std::string>{"f"});
}

TEST_F(SealedTransfer, ASenderWithASecretIsToldThatAPlainServerHasNone) {
    writeFile(folder.path("f"), "x");
    // The server runs without a secret here, and the sender must stop with the server's reason
    // rather than fall back to sending the file in the open.
    Background server(folder, {"serve", "--port", "0", "--dir", out(), "--idle", "2"});
    ASSERT_NE(server.port(), 0);
    const auto run = runLumo(folder, send("tcp", server.port(), folder.path("f"), key()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the server takes no secret"), std::string::npos) << run.err;
    server.wait();
    EXPECT_TRUE(listFolder(out()).empty());
}

// The file's bytes, the name and the plain protocol never appear on the wire, and the traffic is of no use again.
TEST_F(SealedTransfer, TcpTrafficIsUnreadableAndAReplayedSessionStoresNothing) {
    const std::string content = toolTest::textBytes(600 * 1024);
    writeFile(folder.path("secret-plans.txt"), content);
    Background server(folder, serve("tcp"));
    ASSERT_NE(server.port(), 0);
    std::vector<std::string> recorded;
    {
        TcpRelay relay(server.port());
        ASSERT_NE(relay.port(), 0);
        const auto run = runLumo(folder, send("tcp", relay.port(), folder.path("secret-plans.txt"), key()));
        EXPECT_EQ(run.status, 0) << run.err;
        // Waits for the connection to end and copies the record out, because the relay goes away
        // with this block.
        recorded = relay.fromSender();
    }
    ASSERT_EQ(readFile(out("secret-plans.txt")), content);
    std::string wire;
    for (const std::string& packet : recorded)
        wire += packet;
    // Proves that the relay saw the whole file; otherwise the searches below could succeed on an
    // empty or partial record.
    EXPECT_GT(wire.size(), content.size());
    // Takes 16 bytes at every 4,096th offset, 150 samples for this file of 614,400 bytes. The
    // bound on `offset` keeps each sample whole.
    for (std::size_t offset = 0; offset + 16 <= content.size(); offset += 4096)
        EXPECT_EQ(wire.find(content.substr(offset, 16)), std::string::npos) << offset;
    EXPECT_EQ(wire.find("secret-plans"), std::string::npos);
    EXPECT_EQ(wire.find("LUMO-FILE 1"), std::string::npos);

    // The received file is removed first, so anything the replay managed to store would show in
    // the final list.
    std::filesystem::remove(out("secret-plans.txt"));
    TcpSocket replay;
    ASSERT_EQ(replay.connectToIP("127.0.0.1", server.port(), 5000), SUCCESS);
    std::string answer;
    for (const std::string& packet : recorded) {
        if (replay.writePacket(packet) != SUCCESS) break;
        // The pointer difference is the packet's index. After the first two packets, the hello and
        // the proof, the replay waits for an answer as a real sender would: first the challenge,
        // then the refusal, which stays in `answer`. Later packets are sent without waiting, and a
        // closed connection ends the loop.
        if (&packet - recorded.data() < 2 && replay.receivePacket(answer) != SUCCESS) break;
    }
    EXPECT_EQ(answer, "ERROR authentication failed") << "a new challenge, so the old proof fails";
    EXPECT_NE(replay.receivePacket(answer), SUCCESS) << "the server closed the connection";
    replay.close();
    const auto served = server.wait();
    EXPECT_NE(served.out.find("authentication failed from 127.0.0.1"), std::string::npos) << served.out;
    EXPECT_TRUE(listFolder(out()).empty());
}

TEST_F(SealedTransfer, AByteChangedInTransitFailsTheFileAndStoresNothing) {
    const std::string content = binaryBytes(3 * 1024 * 1024, 4);
    writeFile(folder.path("f"), content);
    Background server(folder, serve("tcp"));
    ASSERT_NE(server.port(), 0);
    // Packets: hello, proof, header, then data: the second data packet is changed.
    TcpRelay relay(server.port(), 4);
    ASSERT_NE(relay.port(), 0);
    const auto run = runLumo(folder, send("tcp", relay.port(), folder.path("f"), key()));
    EXPECT_EQ(run.status, 1);
    // Called only to wait until the relay has finished; the record is not needed here.
    relay.fromSender();
    EXPECT_TRUE(server.waitForOutput("received f 3145728 failed: a sealed packet failed authentication",
                                     std::chrono::seconds(10)))
        << readFile(folder.path("out"));
    const auto served = server.wait();
    // One failed file is enough for the server to end with status 1, even though it went on
    // running until it was idle.
    EXPECT_EQ(served.status, 1);
    EXPECT_TRUE(listFolder(out()).empty()) << "no file, no temporary file";
}

TEST_F(SealedTransfer, UdpTrafficIsUnreadableAChangedPacketFailsAndAReplayStoresNothing) {
    const std::string content = toolTest::textBytes(200 * 1024);
    writeFile(folder.path("plans.txt"), content);
    Background server(folder, serve("udp"));
    ASSERT_NE(server.port(), 0);
    UdpRelay relay(server.port());
    EXPECT_EQ(runLumo(folder, send("udp", relay.port(), folder.path("plans.txt"), key())).status, 0);
    // The sender's success does not show that the file is stored, as UDP confirms nothing, so the
    // test waits for the server's own line before it reads the file.
    ASSERT_TRUE(server.waitForOutput("received plans.txt 204800 ok", std::chrono::seconds(10)));
    ASSERT_EQ(readFile(out("plans.txt")), content);
    std::string wire;
    for (const std::string& packet : relay.packets())
        wire += packet;
    for (std::size_t offset = 0; offset + 16 <= content.size(); offset += 4096)
        EXPECT_EQ(wire.find(content.substr(offset, 16)), std::string::npos) << offset;
    EXPECT_EQ(wire.find("plans.txt"), std::string::npos);

    std::filesystem::remove(out("plans.txt"));
    // Sends the complete transfer again, in order and unaltered, so only the server's memory of
    // transfers it has seen can refuse it. The line about a replayed packet is looked for once the
    // server has ended.
    relay.replay();
    // Three files in one transfer, packets: header a, data a, header b, data b (changed), header c, data c.
    for (const char* name : {"a", "b", "c"})
        writeFile(folder.path(name), toolTest::textBytes(100 * 1024));
    // Packet 3, counted from 0, is the data of b.
    UdpRelay changing(server.port(), 3);
    // The sender still ends with 0 although b fails, since nothing tells it so.
    EXPECT_EQ(runLumo(folder, {"send", "--protocol", "udp", "--secret-file", key(), "127.0.0.1",
                               std::to_string(changing.port()), folder.path("a"), folder.path("b"), folder.path("c")})
                  .status,
              0);
    // The altered packet fails its check and counts as forged, not as part of the transfer. To the
    // transfer it is simply missing, which is why b fails for a lost packet and not for bad data.
    EXPECT_TRUE(server.waitForOutput("received b 102400 failed: a packet was lost or came out of order",
                                     std::chrono::seconds(10)));
    const auto served = server.wait();
    EXPECT_NE(served.out.find("ignored a replayed or out-of-order packet"), std::string::npos) << served.out;
    EXPECT_NE(served.out.find("authentication failed from 127.0.0.1"), std::string::npos) << served.out;
    // The gap ends the whole transfer, so c is not taken either, although its packets arrive
    // unaltered. Only a, complete before the gap, is kept.
    EXPECT_EQ(served.out.find("received c"), std::string::npos) << served.out;
    EXPECT_EQ(listFolder(out()), std::vector<std::string>{"a"}) << served.out;
}

// The counterpart of the tests above, which skip themselves in a build without encryption: this
// one runs only there.
TEST(WithoutEncryption, SecretOptionsSaySoAndChangeNothing) {
    if (lumoUtils::tool::encryptionAvailable()) GTEST_SKIP() << "this build has encryption";
    TempFolder folder;
    writeFile(folder.path("f"), "x");
    // The file k is never created, so the message must come from the missing encryption and not
    // from a missing secret file. For `keygen`, its absence at the end shows that nothing was
    // written.
    for (const auto& args :
         {std::vector<std::string>{"keygen", folder.path("k")},
          std::vector<std::string>{"serve", "--idle", "1", "--secret-file", folder.path("k")},
          std::vector<std::string>{"send", "--secret-file", folder.path("k"), "127.0.0.1", "9", folder.path("f")}}) {
        const auto run = runLumo(folder, args);
        EXPECT_EQ(run.status, 1) << args[0];
        EXPECT_NE(run.err.find("this lumo was built without encryption"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(exists(folder.path("k")));
}

} // namespace
