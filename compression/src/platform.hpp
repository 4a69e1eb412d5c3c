// SPDX-License-Identifier: MIT
// What the codecs ask of the operating system beyond the standard library; one implementation per system.
#pragma once

#include <cstddef>
#include <string>

namespace lumoUtils::compression::algorithm::detail::platform {

// A hint for an output that is about to be written from start to end: back its memory with large pages where the
// system offers them on request, so that touching it for the first time costs a few page faults instead of one
// per small page. Changes no byte; does nothing where there is no such hint.
void adviseLargePages(void* data, std::size_t size) noexcept;

} // namespace lumoUtils::compression::algorithm::detail::platform
