// SPDX-License-Identifier: MIT
#include "fileSender.hpp"

#include "commandLine.hpp"
#include "crc32.hpp"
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
    /// Waits for the answer to the file just sent; true with the answer, or false with `error`.
    virtual bool answer(std::string& text, std::string& error) = 0;
};

class TcpChannel : public PacketChannel {
public:
    explicit TcpChannel(std::chrono::milliseconds timeout) : timeout_(timeout) {}
    // Closes the socket while the mutex and the queue still exist, since the receive callback uses
    // both through `this`.
    ~TcpChannel() override { socket_.close(); }

    bool connect(const std::string& host, std::uint16_t port, std::string& error) {
        const LumoError result = socket_.connectToHostname(host, port, connectTimeoutMs);
        if (result != SUCCESS) {
            error = "cannot connect to " + host + ":" + std::to_string(port) + " (" + resultName(result) + ")";
            return false;
        }
        // Answers are collected as they come, so a wait for one can be bounded.
        socket_.receiveCallback([this](std::vector<std::uint8_t> payload, TcpSocket*, LumoError received) {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Any result other than SUCCESS marks the connection as finished. Answers queued
            // before that stay available.
            if (received == SUCCESS) {
                answers_.emplace_back(payload.begin(), payload.end());
            } else {
                closed_ = true;
            }
            changed_.notify_all();
        });
        return true;
    }

    bool send(const std::string& payload, std::string& error) override {
        const LumoError result = socket_.writePacket(payload);
        if (result == SUCCESS) return true;
        error = "connection lost (" + resultName(result) + ")";
        return false;
    }

    bool answer(std::string& text, std::string& error) override {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers an answer that came before the wait began, as well as wakeups
        // without cause.
        if (!changed_.wait_for(lock, timeout_, [this] { return !answers_.empty() || closed_; })) {
            error = "no answer from the server";
            return false;
        }
        // The queue is looked at before closed_ matters, so an answer followed at once by a
        // disconnect is still delivered.
        if (answers_.empty()) {
            error = "the server closed the connection";
            return false;
        }
        text = std::move(answers_.front());
        answers_.pop_front();
        return true;
    }

private:
    std::chrono::milliseconds timeout_;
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
    explicit UdpChannel(double bytesPerSecond) : bytesPerSecond_(bytesPerSecond) {}

    bool open(const std::string& host, std::uint16_t port, std::string& error) {
        ip_ = sockets::resolveHostname(host);
        if (ip_ == 0xFFFFFFFFu) {
            error = "cannot resolve " + host;
            return false;
        }
        port_ = port;
        // Port 0 lets the system choose a free local port.
        const LumoError result = socket_.bind(0);
        if (result != SUCCESS) {
            error = "cannot open a UDP socket (" + resultName(result) + ")";
            return false;
        }
        refilled_ = Clock::now();
        return true;
    }

    // Builds the whole frame first: a marker byte, the payload length in four bytes with the
    // highest first, the payload, and the marker again. Datagrams are plain slices of that frame,
    // so a payload of 1,048,576 bytes makes a frame of 1,048,582, sent as 32 full datagrams and
    // one of 6 bytes.
    bool send(const std::string& payload, std::string& error) override {
        std::string frame;
        frame.reserve(payload.size() + 6);
        frame += '\x7C';
        // A payload of 300 bytes gives 00 00 01 2C.
        for (int shift = 24; shift >= 0; shift -= 8)
            frame += static_cast<char>((payload.size() >> shift) & 0xFFu);
        frame += payload;
        frame += '\x7C';
        for (std::size_t offset = 0; offset < frame.size(); offset += datagramSize) {
            const std::size_t length = std::min(datagramSize, frame.size() - offset);
            pace(length);
            const LumoError result = socket_.write(ip_, port_, frame.data() + offset, length);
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
    std::uint32_t ip_ = 0;
    std::uint16_t port_ = 0;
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

// The size and CRC for the header: a first pass over the file.
bool examine(const std::string& path, std::uint64_t& size, std::uint32_t& crc, std::string& error) {
    std::error_code failure;
    if (!std::filesystem::is_regular_file(path, failure)) {
        error = "cannot read " + path + ": not a regular file";
        return false;
    }
    FilePointer file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    size = 0;
    crc = 0;
    std::string chunk;
    for (;;) {
        const bool full = readChunk(file.get(), chunk, dataPacketLimit);
        crc = crc32Update(crc, chunk.data(), chunk.size());
        size += chunk.size();
        // A file whose size is an exact multiple of the chunk ends with one empty read, which adds
        // nothing to the size.
        if (!full) break;
    }
    if (std::ferror(file.get()) != 0) {
        error = "cannot read " + path;
        return false;
    }
    return true;
}

// Sends one file as header, data packets and then one answer, with the outcome in `report`.
// `connectionLost` is set once the stream can no longer be used for another file; a failure before
// the header is sent leaves it usable.
void sendOne(PacketChannel& channel, const SendOptions& options, SendReport& report, bool& connectionLost) {
    const auto start = Clock::now();
    std::uint32_t crc = 0;
    // The header carries size and CRC ahead of the data, so the file is read twice: once here and
    // once to send it.
    if (!examine(report.path, report.bytes, crc, report.reason)) return;
    FilePointer file(std::fopen(report.path.c_str(), "rb"));
    if (!file) {
        report.reason = "cannot open " + report.path;
        return;
    }
    if (!channel.send(buildHeader({report.name, report.bytes, crc, options.codec}), report.reason)) {
        connectionLost = true;
        return;
    }
    Progress progress("send " + printable(report.name));
    std::string chunk;
    std::string coded;
    std::uint64_t sent = 0;
    while (sent < report.bytes) {
        // Never asks for more than the announced size, so bytes appended since the first pass are
        // not sent.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(dataPacketLimit, report.bytes - sent));
        readChunk(file.get(), chunk, wanted);
        if (chunk.empty()) {
            // The file shrank since its CRC was taken: the server will refuse it by its size.
            report.reason = report.path + " changed while it was sent";
            // The connection may be fine, but the receiver still expects data for this file and
            // would take the next header for it. The same holds when encoding fails below.
            connectionLost = true;
            return;
        }
        if (const LumoError result = encode(options.codec, chunk, coded); result != SUCCESS) {
            report.reason = "compression failed (" + resultName(result) + ")";
            connectionLost = true;
            return;
        }
        if (!channel.send(coded, report.reason)) {
            connectionLost = true;
            return;
        }
        // Counts file bytes, as the announced size does, while wireBytes counts encoded ones. The
        // header packet and the framing are in neither.
        sent += chunk.size();
        report.wireBytes += coded.size();
        progress.update(sent, report.bytes);
    }
    std::string answer;
    // Read only after all data is sent, even if the server refused the file at its header. Each
    // file takes one answer off the queue, which keeps answers matched to files.
    if (!channel.answer(answer, report.reason)) {
        connectionLost = true;
        return;
    }
    // Includes the first pass for the CRC and the wait for the answer.
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (answer == okAnswer()) {
        report.ok = true;
    } else {
        // Drops the six characters of the prefix: "ERROR disk full" becomes "disk full". A refusal
        // leaves connectionLost alone, so the next file is still tried.
        report.reason = answer.compare(0, 6, "ERROR ") == 0 ? answer.substr(6) : "unexpected answer";
        report.reason = "refused: " + printable(report.reason);
    }
}

} // namespace

// Returns false only when no channel could be opened, and then `sink` is not called. Otherwise it
// returns true even if files failed, so callers must look at each report's `ok`.
bool sendFiles(const SendOptions& options, const std::vector<std::string>& paths, const SendSink& sink,
               std::string& error) {
    std::unique_ptr<PacketChannel> channel;
    if (options.udp) {
        auto udp = std::make_unique<UdpChannel>(options.udpBytesPerSecond);
        if (!udp->open(options.host, options.port, error)) return false;
        channel = std::move(udp);
    } else {
        auto tcp = std::make_unique<TcpChannel>(options.answerTimeout);
        if (!tcp->connect(options.host, options.port, error)) return false;
        channel = std::move(tcp);
    }
    bool connectionLost = false;
    for (const std::string& path : paths) {
        SendReport report;
        report.path = path;
        // options.as applies to every path in the list, so several paths would all be sent under
        // that one name.
        report.name = options.as.empty() ? baseName(path) : options.as;
        if (connectionLost) {
            // Files after a break are still reported, so `sink` gets one report for each path, in
            // order.
            report.reason = "not sent: the transfer broke off before it";
        } else {
            sendOne(*channel, options, report, connectionLost);
        }
        if (sink) sink(report);
    }
    return true;
}

} // namespace lumoUtils::tool
