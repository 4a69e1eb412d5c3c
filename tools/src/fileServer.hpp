// SPDX-License-Identifier: MIT
// The server of lumo serve (and of lumo demo): receives files over TCP or UDP into a folder.
#pragma once

#include "fileReceiver.hpp"
#include "secretChannel.hpp"

#include <lumoUtils/sockets.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace lumoUtils::tool {

/// How a server runs.
struct ServeOptions {
    std::uint16_t port = 9000; ///< 0: a free port.
    bool udp = false;
    /// The address to listen on, numeric IPv4 or IPv6 text: "::" is every address of both families (where the
    /// system allows; else every IPv4 one), "0.0.0.0" every IPv4 address.
    std::string bindAddress = "127.0.0.1";
    std::string folder;   ///< Where files go ("" is the current folder).
    bool replace = false; ///< Replace existing files.
    /// With a secret, only senders that hold it are heard, and everything travels sealed.
    std::shared_ptr<const Secret> secret;
    std::uint64_t maxSize = 0; ///< The largest file taken; 0: no limit but the free space.
    /// Connections (TCP) or senders with state (UDP) at once, and TCP connections from one address.
    std::size_t maxClients = 64;
    std::size_t clientsPerAddress = 8;
    /// A connection or sender that gets no packet for this long is dropped (a file in progress fails and goes).
    std::chrono::milliseconds fileTimeout{30000};
};

/// Called once per file with its report, on any thread of the server, one call at a time.
using ReportSink = std::function<void(const FileReport&)>;
/// Called with each log line (a refused connection, a failed authentication), one call at a time; the lines are
/// rate-limited to one a second per kind, so a flood of strangers cannot flood the log.
using NoteSink = std::function<void(const std::string&)>;

/// What a server counted so far; read from any thread.
struct ServerCounters {
    std::atomic<std::uint64_t> intact{0};
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> bytes{0};
    /// Steady-clock ticks of the last packet (or of the start).
    std::atomic<std::int64_t> lastPacket{0};
};

/// A running server. start() begins receiving on threads of its own; the owner calls poll() regularly (it
/// enforces the file timeout and tidies finished connections) and stop() at the end, which is also done by the
/// destructor. Files in progress at stop() fail and are removed.
class FileServer {
public:
    virtual ~FileServer() = default;
    /// A TCP or UDP server as `options` say; `sink` receives every report, `notes` the log lines.
    static std::unique_ptr<FileServer> create(const ServeOptions& options, ReportSink sink, NoteSink notes = nullptr);

    /// Listens (TCP) or binds (UDP). False with `error` set when the port cannot be had.
    virtual bool start(std::string& error) = 0;
    /// The port it listens on, after start().
    virtual std::uint16_t port() const = 0;
    /// What it listens on, after start(): "127.0.0.1:9000", "[::]:9000".
    virtual std::string listeningOn() const = 0;
    /// Fails files that timed out, restarts what must be restarted, frees finished connections.
    virtual void poll() = 0;
    /// Closes every socket and waits for the server's threads; reports files in progress as failed.
    virtual void stop() = 0;

    const ServerCounters& counters() const { return *counters_; }
    /// Time since the last packet arrived (or since start).
    std::chrono::milliseconds quietFor() const;

protected:
    FileServer(const ServeOptions& options, ReportSink sink, NoteSink notes);
    /// Counts and passes on a report; thread-safe.
    void record(const FileReport& report);
    /// Counts a failed file without a line of its own (the caller notes it, rate-limited); thread-safe.
    void recordQuietly(const FileReport& report);
    /// Passes on a log line of the given kind unless one of that kind went out less than a second ago (then it
    /// is counted, and the next line of the kind says how many were left out); thread-safe.
    void note(const std::string& kind, const std::string& line);
    /// The endpoint of bindAddress and port; false with `error` set when the address is not numeric text.
    bool bindEndpoint(sockets::Endpoint& endpoint, std::string& error) const;
    /// Why listening (`what`: "listen on TCP", "bind UDP") on `endpoint` failed with `result`.
    static std::string bindFailure(const std::string& what, const sockets::Endpoint& endpoint, LumoError result);
    /// The receiver rules these options give.
    ReceiveRules receiveRules(bool readyStep) const;
    /// Notes that a packet arrived now.
    void touch();

    ServeOptions options_;

private:
    struct NoteKind {
        std::chrono::steady_clock::time_point last;
        std::uint64_t leftOut = 0;
    };

    ReportSink sink_;
    NoteSink notes_;
    std::mutex sinkMutex_; // guards the two sinks' calls and noteKinds_
    std::map<std::string, NoteKind> noteKinds_;
    std::unique_ptr<ServerCounters> counters_;
};

} // namespace lumoUtils::tool
