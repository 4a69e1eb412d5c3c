// SPDX-License-Identifier: MIT
#include "fileSender.hpp"

#include "commandLine.hpp"
#include "crc32.hpp"
#include "platform.hpp"
#include "progress.hpp"
#include "toolText.hpp"
#include "transferProtocol.hpp"

#include <lumoUtils/sockets.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace lumoUtils::tool {
namespace {

using Clock = std::chrono::steady_clock;
using sockets::TcpSocket;
using sockets::UdpSocket;

// Bounds only the connecting; waiting for an answer has its own timeout in TcpChannel.
constexpr std::uint32_t connectTimeoutMs = 5000;
constexpr std::size_t datagramSize = 32768;
// Datagrams that may leave back to back before the pace applies; well inside a receiver's system buffer.
constexpr std::size_t udpBurst = 4 * datagramSize;

struct FileCloser {
    // unique_ptr does not call this for a null pointer, so a failed fopen needs no special case.
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

// One way to put packets on the wire.
class PacketChannel {
public:
    virtual ~PacketChannel() = default;
    virtual bool send(const std::string& payload, std::string& error) = 0;
    /// Waits for the server's next answer; true with the answer, or false with `error`.
    virtual bool answer(std::string& text, std::string& error) = 0;
    /// Whether the server answers each header before its data (TCP).
    virtual bool answersHeaders() const = 0;
};

class TcpChannel : public PacketChannel {
public:
    TcpChannel(std::chrono::milliseconds timeout, std::shared_ptr<const Secret> secret)
        : timeout_(timeout), secret_(std::move(secret)) {}
    ~TcpChannel() override { socket_.close(); }

    bool answersHeaders() const override { return true; }

    bool connect(const std::string& host, std::uint16_t port, std::string& error) {
        if (!connectSocket(host, port, error)) return false;
        return !secret_ || shakeHands(error);
    }

    bool send(const std::string& payload, std::string& error) override {
        const std::string* packet = &payload;
        if (sealed_) {
            sealed_->seal(payload, sealedPacket_);
            packet = &sealedPacket_;
        }
        const LumoError result = socket_.writePacket(*packet);
        if (result == SUCCESS) return true;
        error = "connection lost (" + resultName(result) + ")";
        return false;
    }

    bool answer(std::string& text, std::string& error) override {
        if (!nextPacket(text, error)) return false;
        if (!sealed_) return true;
        std::string plain;
        if (!sealed_->open(text, plain)) {
            error = "an answer from the server failed authentication";
            return false;
        }
        text.swap(plain);
        return true;
    }

private:
    // Proves to the server that this end holds the secret, and checks that the server does.
    bool shakeHands(std::string& error) {
        auto channel = std::make_unique<SecretChannel>(*secret_);
        std::string reply;
        std::string proof;
        if (!send(channel->hello(), error) || !nextPacket(reply, error)) return false;
        if (!channel->answerChallenge(reply, proof, error)) return false;
        if (!send(proof, error) || !nextPacket(reply, error)) return false;
        if (!channel->checkServer(reply, error)) return false;
        sealed_ = std::move(channel);
        return true;
    }

    bool connectSocket(const std::string& host, std::uint16_t port, std::string& error) {
        // Answers are short: a server cannot make this end store more than that.
        socket_.setMaxPacketSize(headerLimit + tcpSealOverhead);
        const LumoError result = socket_.connectToHost(host, port, connectTimeoutMs);
        if (result != SUCCESS) {
            error = "cannot connect to " + host + ":" + std::to_string(port) + " (" + resultName(result) + ")";
            return false;
        }
        // Answers are collected as they come, so a wait for one can be bounded.
        socket_.receiveCallback([this](std::vector<std::uint8_t> payload, TcpSocket*, LumoError received) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (received == SUCCESS) {
                answers_.emplace_back(payload.begin(), payload.end());
            } else {
                closed_ = true;
            }
            changed_.notify_all();
        });
        return true;
    }

    bool nextPacket(std::string& text, std::string& error) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, timeout_, [this] { return !answers_.empty() || closed_; })) {
            error = "no answer from the server";
            return false;
        }
        if (answers_.empty()) {
            error = "the server closed the connection";
            return false;
        }
        text = std::move(answers_.front());
        answers_.pop_front();
        return true;
    }

    std::chrono::milliseconds timeout_;
    std::shared_ptr<const Secret> secret_;
    std::unique_ptr<SecretChannel> sealed_; // after the handshake
    std::string sealedPacket_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> answers_;
    bool closed_ = false;
    // Declared last and therefore destroyed first, before the members its callback touches.
    TcpSocket socket_;
};

// UDP sends its packet frames datagram by datagram itself, so it can pace them: the library would send a 1 MiB
// packet's 32 datagrams back to back, faster than a receiver's system buffer takes them.
class UdpChannel : public PacketChannel {
public:
    UdpChannel(double bytesPerSecond, const std::shared_ptr<const Secret>& secret) : bytesPerSecond_(bytesPerSecond) {
        if (secret) sealer_ = std::make_unique<UdpSealer>(*secret);
    }

    bool answersHeaders() const override { return false; }

    bool open(const std::string& host, std::uint16_t port, std::string& error) {
        std::vector<sockets::Endpoint> addresses;
        if (sockets::resolve(host, port, addresses) != SUCCESS || addresses.empty()) {
            error = "cannot resolve " + host;
            return false;
        }
        // No answer comes to tell which address works: the first the resolver gives is the one.
        destination_ = addresses.front();
        const LumoError result = socket_.bind(sockets::Endpoint::any(0));
        if (result != SUCCESS) {
            error = "cannot open a UDP socket (" + resultName(result) + ")";
            return false;
        }
        refilled_ = Clock::now();
        return true;
    }

    bool send(const std::string& plain, std::string& error) override {
        const std::string* packet = &plain;
        std::string sealed;
        if (sealer_) {
            sealer_->seal(plain, sealed);
            packet = &sealed;
        }
        const std::string& payload = *packet;
        std::string frame;
        frame.reserve(payload.size() + 6);
        frame += '\x7C';
        for (int shift = 24; shift >= 0; shift -= 8)
            frame += static_cast<char>((payload.size() >> shift) & 0xFFu);
        frame += payload;
        frame += '\x7C';
        for (std::size_t offset = 0; offset < frame.size(); offset += datagramSize) {
            const std::size_t length = std::min(datagramSize, frame.size() - offset);
            pace(length);
            const LumoError result = socket_.write(destination_, frame.data() + offset, length);
            if (result != SUCCESS) {
                error = "send failed (" + resultName(result) + ")";
                return false;
            }
        }
        return true;
    }

    // Nothing comes back over UDP, so success here means only that the datagrams were handed to
    // the socket, not that the file was stored.
    bool answer(std::string& text, std::string&) override {
        text = okAnswer();
        return true;
    }

private:
    // A token bucket holding at most udpBurst bytes: a sender that was held up (a busy machine) does not catch up in
    // one long burst, which is what overflows a receiver's buffer.
    void pace(std::size_t bytes) {
        const auto now = Clock::now();
        // Credits the time since the last refill, up to the cap. The bucket starts full, so four
        // full datagrams pass at once; at 1,048,576 bytes per second an immediate fifth leaves a
        // debt of 32,768 bytes and waits about 31 ms.
        tokens_ = std::min(static_cast<double>(udpBurst),
                           tokens_ + std::chrono::duration<double>(now - refilled_).count() * bytesPerSecond_);
        refilled_ = now;
        tokens_ -= static_cast<double>(bytes);
        if (tokens_ >= 0) return;
        // The rate must be above zero, as the debt is divided by it.
        const auto wait = std::chrono::duration<double>(-tokens_ / bytesPerSecond_);
        std::this_thread::sleep_for(wait);
        // The planned wait has paid the debt, so it is moved out of the next refill; otherwise the
        // same time would be credited twice. Any oversleeping still counts as credit.
        refilled_ += std::chrono::duration_cast<Clock::duration>(wait);
        tokens_ = 0;
    }

    double bytesPerSecond_;
    std::unique_ptr<UdpSealer> sealer_;
    sockets::Endpoint destination_;
    UdpSocket socket_;
    Clock::time_point refilled_;
    double tokens_ = static_cast<double>(udpBurst);
};

// False means fewer bytes than wanted, either at the end of the file or on an error; `chunk` then
// holds just what was read.
bool readChunk(std::FILE* file, std::string& chunk, std::size_t wanted) {
    chunk.resize(wanted);
    const std::size_t got = std::fread(&chunk[0], 1, wanted, file);
    chunk.resize(got);
    return got == wanted;
}

// Whether `path` is a regular file that can be opened: checked for every file before any traffic.
bool readable(const std::string& path, std::string& error) {
    std::error_code failure;
    if (!std::filesystem::is_regular_file(path, failure)) {
        error = "cannot read " + path +
                (std::filesystem::exists(path, failure) ? ": not a regular file" : ": no such file");
        return false;
    }
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path + ": " + platform::lastErrorText();
        return false;
    }
    return true;
}

// The size and CRC for the header: a first pass over the file.
bool examine(std::FILE* file, const std::string& path, std::uint64_t& size, std::uint32_t& crc, std::string& error) {
    size = 0;
    crc = 0;
    std::string chunk;
    for (;;) {
        const bool full = readChunk(file, chunk, dataPacketLimit);
        crc = crc32Update(crc, chunk.data(), chunk.size());
        size += chunk.size();
        if (!full) break;
    }
    if (std::ferror(file) != 0) {
        error = "cannot read " + path;
        return false;
    }
    std::rewind(file);
    return true;
}

// The server's answer to a file; true for `expected`, otherwise false with the reason in the report.
bool expectAnswer(PacketChannel& channel, const std::string& expected, SendReport& report, bool& connectionLost) {
    std::string answer;
    if (!channel.answer(answer, report.reason)) {
        connectionLost = true;
        return false;
    }
    if (answer == expected) return true;
    if (answer.compare(0, 6, "ERROR ") == 0) {
        report.reason = "refused: " + printable(answer.substr(6));
        // A server that wants a secret closes after saying so.
        if (answer == errorAnswer("secret required")) connectionLost = true;
    } else {
        report.reason = "unexpected answer from the server";
        connectionLost = true;
    }
    return false;
}

bool sendData(PacketChannel& channel, std::FILE* file, const SendOptions& options, SendReport& report,
              bool& connectionLost) {
    Progress progress("send " + printable(report.name));
    std::string chunk;
    std::string coded;
    std::uint64_t sent = 0;
    while (sent < report.bytes) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(dataPacketLimit, report.bytes - sent));
        readChunk(file, chunk, wanted);
        if (chunk.empty()) {
            // The file shrank since its CRC was taken: the server will refuse it by its size.
            report.reason = report.path + " changed while it was sent";
            connectionLost = true;
            return false;
        }
        const std::string* packet = &chunk;
        if (options.codec != Codec::NONE) {
            if (const LumoError result = encode(options.codec, chunk, coded); result != SUCCESS) {
                report.reason = "compression failed (" + resultName(result) + ")";
                connectionLost = true;
                return false;
            }
            packet = &coded;
        }
        if (!channel.send(*packet, report.reason)) {
            connectionLost = true;
            return false;
        }
        sent += chunk.size();
        report.wireBytes += packet->size();
        progress.update(sent, report.bytes);
    }
    return true;
}

void sendOne(PacketChannel& channel, const SendOptions& options, SendReport& report, bool& connectionLost) {
    const auto start = Clock::now();
    std::uint32_t crc = 0;
    FilePointer file(std::fopen(report.path.c_str(), "rb"));
    if (!file) {
        report.reason = "cannot open " + report.path;
        return;
    }
    if (!examine(file.get(), report.path, report.bytes, crc, report.reason)) return;
    if (!channel.send(buildHeader({report.name, report.bytes, crc, options.codec}), report.reason)) {
        connectionLost = true;
        return;
    }
    // A file of no bytes is answered OK (or ERROR) at once, without READY.
    if (channel.answersHeaders() && report.bytes > 0 && !expectAnswer(channel, readyAnswer(), report, connectionLost))
        return;
    if (!sendData(channel, file.get(), options, report, connectionLost)) return;
    if (!expectAnswer(channel, okAnswer(), report, connectionLost)) return;
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report.ok = true;
}

} // namespace

bool sendFiles(const SendOptions& options, const std::vector<std::string>& paths, const SendSink& sink,
               std::string& error) {
    for (const std::string& path : paths)
        if (!readable(path, error)) return false;
    std::unique_ptr<PacketChannel> channel;
    if (options.udp) {
        auto udp = std::make_unique<UdpChannel>(options.udpBytesPerSecond, options.secret);
        if (!udp->open(options.host, options.port, error)) return false;
        channel = std::move(udp);
    } else {
        auto tcp = std::make_unique<TcpChannel>(options.answerTimeout, options.secret);
        if (!tcp->connect(options.host, options.port, error)) return false;
        channel = std::move(tcp);
    }
    bool connectionLost = false;
    for (const std::string& path : paths) {
        SendReport report;
        report.path = path;
        report.name = options.as.empty() ? baseName(path) : options.as;
        if (connectionLost) {
            report.reason = "not sent: the transfer broke off before it";
        } else {
            sendOne(*channel, options, report, connectionLost);
        }
        if (sink) sink(report);
    }
    return true;
}

} // namespace lumoUtils::tool
