// SPDX-License-Identifier: MIT
// Definitions shared by every lumoUtils library: the result enumeration and the export markers.
#pragma once

#include <cstdint>

// Each library exports its public API and nothing else (symbols are hidden by default). A library's build defines
// LUMO_<NAME>_EXPORTS; its users see the import form.
#if defined(_WIN32) || defined(__CYGWIN__)
#define LUMO_DETAIL_EXPORT __declspec(dllexport)
#define LUMO_DETAIL_IMPORT __declspec(dllimport)
#else
#define LUMO_DETAIL_EXPORT __attribute__((visibility("default")))
#define LUMO_DETAIL_IMPORT __attribute__((visibility("default")))
#endif

#if defined(LUMO_SOCKETS_EXPORTS)
#define LUMO_SOCKETS_API LUMO_DETAIL_EXPORT
#else
#define LUMO_SOCKETS_API LUMO_DETAIL_IMPORT
#endif

#if defined(LUMO_INIPARSER_EXPORTS)
#define LUMO_INIPARSER_API LUMO_DETAIL_EXPORT
#else
#define LUMO_INIPARSER_API LUMO_DETAIL_IMPORT
#endif

#if defined(LUMO_ARGPARSER_EXPORTS)
#define LUMO_ARGPARSER_API LUMO_DETAIL_EXPORT
#else
#define LUMO_ARGPARSER_API LUMO_DETAIL_IMPORT
#endif

#if defined(LUMO_COMPRESSION_EXPORTS)
#define LUMO_COMPRESSION_API LUMO_DETAIL_EXPORT
#else
#define LUMO_COMPRESSION_API LUMO_DETAIL_IMPORT
#endif

namespace lumoUtils {

/// The outcome of every lumoUtils operation that can fail. The numbers are stable and mean the same in every
/// library, so one handler can deal with results from all of them; 6 and 16 are never reported. The enumeration is
/// unscoped on purpose: `lumoUtils::SUCCESS`, `lumoUtils::LumoError::SUCCESS` and comparison with plain numbers all
/// work. The library offers no conversion to text.
enum LumoError : std::int32_t {
    SUCCESS = 0,            ///< The operation completed.
    NOT_READY = 1,          ///< Object not in the needed state, call aborted or interrupted, or connection reset.
    TIMEOUT = 2,            ///< A time limit expired.
    WRONG_PARAMETERS = 3,   ///< An argument is out of range, or an input is not well formed.
    INVALID_USAGE = 4,      ///< The operation does not fit the object's current use, or the system rejected it.
    IN_PROGRESS = 5,        ///< The system would have had to block, or a non-blocking connect is under way.
    WRONG_SYNTAX = 7,       ///< A text file does not follow its format.
    FILE_NOT_FOUND = 8,     ///< A file could not be opened (or, when saving, written).
    OUT_OF_MEMORY = 9,      ///< The memory for a result could not be obtained.
    INVALID_IP = 10,        ///< An IPv4 address is missing, malformed or could not be resolved.
    INVALID_PORT = 11,      ///< The port is 0, or the requested local address is not available.
    ADDRESS_IN_USE = 12,    ///< The local address and port are already taken.
    CONNECTION_FAILED = 13, ///< The peer could not be reached or refused the connection.
    NOT_CONNECTED = 14,     ///< The peer closed the connection, it was aborted, or an empty datagram arrived.
    VALUE_NOT_FOUND = 15,   ///< The requested section or key does not exist.
    UNKNOWN = 17,           ///< An untranslated system error, or data that does not start with a packet marker.
};

} // namespace lumoUtils
