// SPDX-License-Identifier: MIT
// Staggered connection attempts to several addresses, the first to connect winning.
#include "connectRace.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    Handle handle;
    AddressFamily family;
};

std::uint32_t millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    return static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

// Opens a socket and starts a non-blocking connect: the handle while it is under way, invalidHandle with `error`
// set when it failed at once, or with `connected` set when it completed at once.
Handle startAttempt(const Endpoint& remote, LumoError& error, bool& connected) {
    clearLastError();
    const Handle handle = openTcp(remote.family());
    if (handle == invalidHandle) {
        error = translateLastError();
        return invalidHandle;
    }
    setNonBlocking(handle, true);
    clearLastError();
    if (connectTo(handle, remote) == 0) {
        connected = true;
        return handle;
    }
    const LumoError result = translateLastError();
    if (result == IN_PROGRESS) return handle;
    closeHandle(handle);
    error = result;
    return invalidHandle;
}

void closeAll(std::vector<Attempt>& attempts) {
    for (const Attempt& attempt : attempts)
        closeHandle(attempt.handle);
    attempts.clear();
}

ConnectOutcome won(Attempt winner, std::vector<Attempt>& others) {
    closeAll(others);
    setNonBlocking(winner.handle, false);
    ConnectOutcome outcome;
    outcome.handle = winner.handle;
    outcome.family = winner.family;
    outcome.error = SUCCESS;
    return outcome;
}

ConnectOutcome failed(LumoError error, std::vector<Attempt>& open) {
    closeAll(open);
    ConnectOutcome outcome;
    outcome.error = error;
    return outcome;
}

} // namespace

std::vector<Endpoint> interleaveFamilies(const std::vector<Endpoint>& addresses) {
    std::vector<Endpoint> v6;
    std::vector<Endpoint> v4;
    for (const Endpoint& address : addresses)
        (address.family() == AddressFamily::IPv6 ? v6 : v4).push_back(address);
    std::vector<Endpoint> order;
    order.reserve(addresses.size());
    for (std::size_t i = 0; i < std::max(v6.size(), v4.size()); ++i) {
        if (i < v6.size()) order.push_back(v6[i]);
        if (i < v4.size()) order.push_back(v4[i]);
    }
    return order;
}

ConnectOutcome connectFirst(const std::vector<Endpoint>& addresses, std::uint32_t timeoutMs, std::uint32_t staggerMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<Attempt> open;
    std::size_t next = 0;
    Clock::time_point nextStart = Clock::now();
    LumoError lastError = CONNECTION_FAILED;
    std::vector<Handle> handles;
    std::unique_ptr<bool[]> finished;
    for (;;) {
        // Start the next attempt when its time has come or nothing else is under way.
        while (next < addresses.size() && (open.empty() || Clock::now() >= nextStart)) {
            LumoError error = CONNECTION_FAILED;
            bool connected = false;
            const Endpoint& remote = addresses[next++];
            const Handle handle = startAttempt(remote, error, connected);
            if (connected) return won(Attempt{handle, remote.family()}, open);
            if (handle == invalidHandle) {
                lastError = error;
                continue;
            }
            open.push_back(Attempt{handle, remote.family()});
            nextStart = Clock::now() + std::chrono::milliseconds(staggerMs);
        }
        if (open.empty()) return failed(lastError, open);
        const Clock::time_point now = Clock::now();
        const Clock::time_point until = next < addresses.size() ? std::min(deadline, nextStart) : deadline;
        handles.clear();
        for (const Attempt& attempt : open)
            handles.push_back(attempt.handle);
        finished.reset(new bool[handles.size()]);
        const int ready =
            waitConnectsFinished(handles.data(), handles.size(), millisecondsUntil(until, now), finished.get());
        if (ready < 0) return failed(TIMEOUT, open);
        // The earliest attempt that connected wins; the ones that failed are closed.
        std::vector<Attempt> still;
        for (std::size_t i = 0; i < handles.size(); ++i) {
            int pending = 0;
            if (!finished[i]) {
                still.push_back(open[i]);
            } else if (pendingError(handles[i], pending) == 0 && pending == 0) {
                still.insert(still.end(), open.begin() + static_cast<std::ptrdiff_t>(i) + 1, open.end());
                return won(open[i], still);
            } else {
                // A failing query leaves the outcome unknown; the connection is not trusted then.
                closeHandle(handles[i]);
                lastError = CONNECTION_FAILED;
            }
        }
        open.swap(still);
        if (Clock::now() >= deadline)
            return open.empty() && next >= addresses.size() ? failed(lastError, open) : failed(TIMEOUT, open);
    }
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
