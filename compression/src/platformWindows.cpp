// SPDX-License-Identifier: MIT
#include "platform.hpp"

namespace lumoUtils::compression::algorithm::detail::platform {

// Large pages on Windows need a privilege and an allocation of their own; an existing buffer cannot ask for them.
void adviseLargePages(void*, std::size_t) noexcept {}

} // namespace lumoUtils::compression::algorithm::detail::platform
