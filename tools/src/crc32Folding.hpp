// SPDX-License-Identifier: MIT
// The two loops behind crc32Update(): carry-less multiplication (PCLMULQDQ) folding 64 bytes a step for long runs,
// where the processor has it, and tables for the rest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumoUtils::tool::detail {

/// Whether foldCrc32() may be called on this processor.
bool crcFoldingAvailable();

/// Continues the CRC register `state` (the CRC before its final inversion, as the table loop keeps it) over
/// `length` bytes, a multiple of 16 and at least 64. Only when crcFoldingAvailable().
std::uint32_t foldCrc32(std::uint32_t state, const unsigned char* bytes, std::size_t length);

/// The same over any number of bytes with the slicing-by-8 tables, on every processor.
std::uint32_t tableCrc32(std::uint32_t state, const unsigned char* bytes, std::size_t length);

} // namespace lumoUtils::tool::detail
