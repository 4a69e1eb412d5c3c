// SPDX-License-Identifier: MIT
// Marks a class of the library's own as not exported. The state behind TcpSocket and UdpSocket is a nested class of
// an exported class, so on ELF systems it would be exported with it unless marked; Windows exports only what is
// marked for export, so there it needs nothing.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32) && !defined(__CYGWIN__)
#define LUMO_SOCKETS_HIDDEN __attribute__((visibility("hidden")))
#else
#define LUMO_SOCKETS_HIDDEN
#endif
