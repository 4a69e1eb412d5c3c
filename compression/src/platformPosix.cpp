// SPDX-License-Identifier: MIT
#include "platform.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumoUtils::compression::algorithm::detail::platform {

void adviseLargePages(void* data, std::size_t size) noexcept {
#if defined(MADV_HUGEPAGE)
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pageSize <= 0) return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + size) / page * page;
    // Only whole pages of the buffer; a refusal (no large pages on this system) leaves everything as it was.
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace lumoUtils::compression::algorithm::detail::platform
