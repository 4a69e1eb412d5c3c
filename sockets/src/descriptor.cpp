// SPDX-License-Identifier: MIT
// One open system socket handle and its single owner.
#include "descriptor.hpp"

#include <chrono>
#include <thread>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

std::atomic<std::uint64_t> nextDescriptorId{1};

} // namespace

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

void Descriptor::useReceiveTimeout(std::uint32_t ms) const {
    if (receiveTimeout_.exchange(ms, std::memory_order_relaxed) != ms) setReceiveTimeout(handle_, ms);
}

void Descriptor::useSendTimeout(std::uint32_t ms) const {
    if (sendTimeout_.exchange(ms, std::memory_order_relaxed) != ms) setSendTimeout(handle_, ms);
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
