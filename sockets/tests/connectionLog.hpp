// SPDX-License-Identifier: MIT
// Collects what a listening socket reports, for tests. Shared with the detached callback threads by shared_ptr,
// so a late call never touches a finished test.
#pragma once

#include <lumoUtils/sockets.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct ConnectionLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<lumoUtils::sockets::TcpSocket*, lumoUtils::LumoError>> calls;

    static lumoUtils::sockets::TcpSocket::ConnectionCallback recorder(const std::shared_ptr<ConnectionLog>& log) {
        return [log](lumoUtils::sockets::TcpSocket* socket, lumoUtils::LumoError result) {
            std::lock_guard<std::mutex> lock(log->mutex);
            log->calls.emplace_back(socket, result);
            log->changed.notify_all();
        };
    }

    // Waits until at least `count` calls arrived or timeoutMs passed; returns the calls seen.
    std::vector<std::pair<lumoUtils::sockets::TcpSocket*, lumoUtils::LumoError>> waitFor(std::size_t count,
                                                                                         int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return calls.size() >= count; });
        return calls;
    }

    ~ConnectionLog() {
        for (auto& call : calls)
            delete call.first;
    }
};
