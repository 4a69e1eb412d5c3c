// SPDX-License-Identifier: MIT
#include "fileServer.hpp"

#include "tcpFileServer.hpp"
#include "udpFileServer.hpp"

namespace lumoUtils::tool {
namespace {

// Chooses the TCP or UDP server and keeps the state both share: counters, the time of the last
// packet and the report sink. That time is stored as raw steady-clock ticks, which fit an atomic
// integer, and quietFor() turns the difference back into milliseconds. The constructor calls
// touch(), so the quiet time counts from construction until a first packet.
std::int64_t ticksNow() {
    return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

std::unique_ptr<FileServer> FileServer::create(const ServeOptions& options, ReportSink sink) {
    if (options.udp) return std::make_unique<UdpFileServer>(options, std::move(sink));
    return std::make_unique<TcpFileServer>(options, std::move(sink));
}

FileServer::FileServer(const ServeOptions& options, ReportSink sink)
    : options_(options), sink_(std::move(sink)), counters_(std::make_unique<ServerCounters>()) {
    touch();
}

std::chrono::milliseconds FileServer::quietFor() const {
    const auto since = std::chrono::steady_clock::duration(ticksNow() - counters_->lastPacket.load());
    return std::chrono::duration_cast<std::chrono::milliseconds>(since);
}

void FileServer::record(const FileReport& report) {
    (report.ok ? counters_->intact : counters_->failed).fetch_add(1);
    if (report.ok) counters_->bytes.fetch_add(report.size);
    // The counters are atomic and need no lock. The mutex is held during the sink call, so a sink
    // must not lead back into record().
    const std::lock_guard<std::mutex> lock(sinkMutex_);
    if (sink_) sink_(report);
}

void FileServer::touch() {
    counters_->lastPacket.store(ticksNow());
}

} // namespace lumoUtils::tool
