// SPDX-License-Identifier: MIT
#include "fileServer.hpp"

#include "tcpFileServer.hpp"
#include "toolText.hpp"
#include "udpFileServer.hpp"

namespace lumoUtils::tool {
namespace {

// Raw ticks fit the atomic counter; quietFor() turns them back into a duration of the same clock,
// so both must keep using steady_clock.
std::int64_t ticksNow() {
    return static_cast<std::int64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

} // namespace

std::unique_ptr<FileServer> FileServer::create(const ServeOptions& options, ReportSink sink, NoteSink notes) {
    if (options.udp) return std::make_unique<UdpFileServer>(options, std::move(sink), std::move(notes));
    return std::make_unique<TcpFileServer>(options, std::move(sink), std::move(notes));
}

FileServer::FileServer(const ServeOptions& options, ReportSink sink, NoteSink notes)
    : options_(options), sink_(std::move(sink)), notes_(std::move(notes)),
      counters_(std::make_unique<ServerCounters>()) {
    // Needs counters_ to exist already. Without this first stamp quietFor() would measure from the
    // clock's epoch.
    touch();
}

std::chrono::milliseconds FileServer::quietFor() const {
    const auto since = std::chrono::steady_clock::duration(ticksNow() - counters_->lastPacket.load());
    return std::chrono::duration_cast<std::chrono::milliseconds>(since);
}

// The counters change before the lock is taken, so a sink that reads them finds its own file
// included. The sink runs with sinkMutex_ held: calling record() or note() from inside it would
// deadlock.
void FileServer::record(const FileReport& report) {
    (report.ok ? counters_->intact : counters_->failed).fetch_add(1);
    if (report.ok) counters_->bytes.fetch_add(report.size);
    const std::lock_guard<std::mutex> lock(sinkMutex_);
    if (sink_) sink_(report);
}

void FileServer::recordQuietly(const FileReport& report) {
    (report.ok ? counters_->intact : counters_->failed).fetch_add(1);
}

void FileServer::note(const std::string& kind, const std::string& line) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(sinkMutex_);
    auto [entry, fresh] = noteKinds_.try_emplace(kind);
    NoteKind& state = entry->second;
    // A new kind has no real `last` yet, so `fresh` lets its first line through. Lines at 0, 0.2,
    // 0.5 and 1.3 s: the first goes out, two are counted, and the last ends in "(and 2 more like
    // it)".
    if (!fresh && now - state.last < std::chrono::seconds(1)) {
        // `last` stays as it is here; moving it would let a steady flood silence its kind for
        // good.
        ++state.leftOut;
        return;
    }
    std::string text = line;
    if (state.leftOut > 0) text += " (and " + std::to_string(state.leftOut) + " more like it)";
    state.last = now;
    state.leftOut = 0;
    if (notes_) notes_(text);
}

bool FileServer::bindEndpoint(sockets::Endpoint& endpoint, std::string& error) const {
    if (sockets::Endpoint::fromAddress(options_.bindAddress, options_.port, endpoint) == SUCCESS) return true;
    error = "cannot listen on '" + options_.bindAddress + "': not a numeric IPv4 or IPv6 address";
    return false;
}

std::string FileServer::bindFailure(const std::string& what, const sockets::Endpoint& endpoint, LumoError result) {
    return "cannot " + what + " " + endpoint.toString() + " (" +
           (result == ADDRESS_IN_USE ? std::string("in use") : resultName(result)) + ")";
}

ReceiveRules FileServer::receiveRules(bool readyStep) const {
    ReceiveRules rules;
    rules.readyStep = readyStep;
    // Zero passes through unchanged and means no limit but the free space.
    rules.maxSize = options_.maxSize;
    return rules;
}

void FileServer::touch() {
    counters_->lastPacket.store(ticksNow());
}

} // namespace lumoUtils::tool
