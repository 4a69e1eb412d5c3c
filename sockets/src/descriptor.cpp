// SPDX-License-Identifier: MIT
// One open system socket handle and its single owner.
#include "descriptor.hpp"

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

std::atomic<std::uint64_t> nextDescriptorId{1};

} // namespace

Descriptor::Descriptor(Handle handle, AddressFamily family)
    : handle_(handle), family_(family), id_(nextDescriptorId.fetch_add(1)) {}

Descriptor::~Descriptor() {
    if (!closed_) closeHandle(handle_);
}

void Descriptor::retire(bool shutdownFirst) {
    if (retired_.exchange(true, std::memory_order_acq_rel)) return;
    if (shutdownFirst) shutdownBoth(handle_);
    if (!shutdownWakesBlockedCalls()) {
        closeHandle(handle_);
        closed_ = true;
    }
}

void DescriptorSlot::retireIf(const Descriptor* which, bool shutdownFirst) {
    DescriptorRef taken;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!held_ || (which && held_.get() != which)) return;
        taken = std::move(held_);
        held_.reset();
    }
    taken->retire(shutdownFirst);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
