// SPDX-License-Identifier: MIT
// The process-wide pool of receive staging areas.
#include "stagingPool.hpp"

#include "platform.hpp"

#include <mutex>

namespace lumoUtils {
namespace sockets {
namespace detail {

namespace {

// Enough for the connections that stream at one moment on a busy server; 1 MiB at most.
constexpr std::size_t keptAreas = 16;

struct Pool {
    std::mutex mutex;
    std::uint8_t* areas[keptAreas] = {};
    std::size_t count = 0;
};

Pool& pool() {
    // Never destroyed: connections on detached callback threads may give areas back during process exit.
    static Pool* const instance = new Pool();
    return *instance;
}

} // namespace

std::uint8_t* takeStagingArea() {
    Pool& shared = pool();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.count != 0) return shared.areas[--shared.count];
    }
    return static_cast<std::uint8_t*>(allocatePages(stagingAreaSize));
}

void giveBackStagingArea(std::uint8_t* area) {
    if (!area) return;
    Pool& shared = pool();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (shared.count < keptAreas) {
            shared.areas[shared.count++] = area;
            return;
        }
    }
    freePages(area, stagingAreaSize);
}

} // namespace detail
} // namespace sockets
} // namespace lumoUtils
