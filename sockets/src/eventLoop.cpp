// SPDX-License-Identifier: MIT
// EventLoop: the public face of a loop's threads.
#include "eventLoopState.hpp"

namespace lumoUtils {
namespace sockets {

EventLoop::EventLoop(unsigned threads) : impl(new Impl{std::make_shared<detail::LoopCore>(threads)}) {}

EventLoop::~EventLoop() {
    impl->core->stop();
}

unsigned EventLoop::threadCount() const {
    return impl->core->stopped() ? 0 : impl->core->threadCount();
}

} // namespace sockets
} // namespace lumoUtils
