// SPDX-License-Identifier: MIT
// One open system socket handle and its single owner.
#include "descriptor.hpp"

#include <chrono>
#include <thread>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// The first descriptor gets id 1, the next 2; the atomic increment keeps ids distinct across
// threads.
std::atomic<std::uint64_t> nextDescriptorId{1};

} // namespace

const bool Descriptor::countsCalls = !wakingLasts();

Descriptor::Descriptor(Handle handle, AddressFamily family)
    : handle_(handle), family_(family), id_(nextDescriptorId.fetch_add(1)) {}

Descriptor::~Descriptor() {
    closeHandle(handle_);
}

void Descriptor::retire(bool shutdownFirst) {
    if (retired_.exchange(true)) return;
    if (shutdownFirst) shutdownBoth(handle_);
    wakeBlockedCalls(handle_);
    if (wakingLasts()) return;
    for (int round = 0; round < 3000 && calls_.load() != 0; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        wakeBlockedCalls(handle_);
    }
}

void Descriptor::breakStream() const {
    if (broken_.exchange(true, std::memory_order_acq_rel)) return;
    shutdownBoth(handle_);
}

// A plain load first: the time-out rarely changes, and this runs before every receive or send.
void Descriptor::useReceiveTimeout(std::uint32_t ms) const {
    if (receiveTimeout_.load(std::memory_order_relaxed) == ms) return;
    receiveTimeout_.store(ms, std::memory_order_relaxed);
    setReceiveTimeout(handle_, ms);
}

void Descriptor::useSendTimeout(std::uint32_t ms) const {
    if (sendTimeout_.load(std::memory_order_relaxed) == ms) return;
    sendTimeout_.store(ms, std::memory_order_relaxed);
    setSendTimeout(handle_, ms);
}

void DescriptorSlot::retireIf(std::uint64_t which, bool shutdownFirst) {
    DescriptorRef taken;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!held_ || (which != 0 && held_->id() != which)) return;
        taken = std::move(held_);
        held_.reset();
    }
    taken->retire(shutdownFirst);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
