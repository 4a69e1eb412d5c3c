// SPDX-License-Identifier: MIT
// What an EventLoop holds, for the socket classes that put their loops on it.
#pragma once

#include <lumoUtils/sockets.hpp>

#include "hidden.hpp"
#include "loopCore.hpp"

#include <memory>

namespace lumoUtils {
namespace sockets {

struct LUMO_SOCKETS_HIDDEN EventLoop::Impl {
    // Shared with every watch, so a socket closed after the loop's end still finds it.
    std::shared_ptr<detail::LoopCore> core;
};

} // namespace sockets
} // namespace lumoUtils
