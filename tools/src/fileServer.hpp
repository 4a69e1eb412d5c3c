// SPDX-License-Identifier: MIT
// The server of lumo serve (and of lumo demo): receives files over TCP or UDP into a folder.
#pragma once

#include "fileReceiver.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace lumoUtils::tool {

/// How a server runs.
struct ServeOptions {
    std::uint16_t port = 9000; ///< 0: a free port.
    bool udp = false;
    std::string folder;   ///< Where files go ("" is the current folder).
    bool replace = false; ///< Replace existing files.
    /// A file that gets no packet for this long is failed and removed.
    std::chrono::milliseconds fileTimeout{30000};
};

/// Called once per file with its report, on any thread of the server, one call at a time.
using ReportSink = std::function<void(const FileReport&)>;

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
    /// A TCP or UDP server as `options` say; `sink` receives every report.
    static std::unique_ptr<FileServer> create(const ServeOptions& options, ReportSink sink);

    /// Listens (TCP) or binds (UDP). False with `error` set when the port cannot be had.
    virtual bool start(std::string& error) = 0;
    /// The port it listens on, after start().
    virtual std::uint16_t port() const = 0;
    /// Fails files that timed out, restarts what must be restarted, frees finished connections.
    virtual void poll() = 0;
    /// Closes every socket and waits for the server's threads; reports files in progress as failed.
    virtual void stop() = 0;

    const ServerCounters& counters() const { return *counters_; }
    /// Time since the last packet arrived (or since start).
    std::chrono::milliseconds quietFor() const;

protected:
    FileServer(const ServeOptions& options, ReportSink sink);
    /// Counts and passes on a report; thread-safe.
    void record(const FileReport& report);
    /// Notes that a packet arrived now.
    void touch();

    ServeOptions options_;

private:
    ReportSink sink_;
    std::mutex sinkMutex_;
    std::unique_ptr<ServerCounters> counters_;
};

} // namespace lumoUtils::tool
