// SPDX-License-Identifier: MIT
// The POSIX column of the error translation.
#include "lumoTestSupport.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::detail::translatePosixError;

// One expectation: the errno value, the result it must translate to, and its name as text, since
// the number alone would say little in a failure message.
struct Row {
    const char* name;
    int code;
    LumoError expected;
};

// EWOULDBLOCK and EAGAIN are one value on Linux but may differ on other POSIX systems, so both
// have a row. A new row needs nothing but its entry here.
TEST(PosixErrorTranslation, EveryConditionOfTheTable) {
    static const Row rows[] = {
        {"EBADF", EBADF, INVALID_USAGE},
        {"EINVAL", EINVAL, INVALID_USAGE},
        {"ECANCELED", ECANCELED, NOT_READY},
        {"EINTR", EINTR, NOT_READY},
        {"EACCES", EACCES, INVALID_USAGE},
        {"EFAULT", EFAULT, INVALID_USAGE},
        {"EWOULDBLOCK", EWOULDBLOCK, IN_PROGRESS},
        {"EAGAIN", EAGAIN, IN_PROGRESS},
        {"EINPROGRESS", EINPROGRESS, IN_PROGRESS},
        {"EALREADY", EALREADY, NOT_READY},
        {"ENOTSOCK", ENOTSOCK, INVALID_USAGE},
        {"EDESTADDRREQ", EDESTADDRREQ, INVALID_IP},
        {"EADDRINUSE", EADDRINUSE, ADDRESS_IN_USE},
        {"EADDRNOTAVAIL", EADDRNOTAVAIL, INVALID_PORT},
        {"ENETDOWN", ENETDOWN, CONNECTION_FAILED},
        {"ENETUNREACH", ENETUNREACH, CONNECTION_FAILED},
        {"ECONNABORTED", ECONNABORTED, NOT_CONNECTED},
        {"ECONNRESET", ECONNRESET, NOT_READY},
        {"EISCONN", EISCONN, INVALID_USAGE},
        {"ENOTCONN", ENOTCONN, INVALID_USAGE},
        {"ESHUTDOWN", ESHUTDOWN, INVALID_USAGE},
        {"ETIMEDOUT", ETIMEDOUT, TIMEOUT},
        {"ECONNREFUSED", ECONNREFUSED, CONNECTION_FAILED},
        {"EHOSTDOWN", EHOSTDOWN, CONNECTION_FAILED},
        {"EHOSTUNREACH", EHOSTUNREACH, CONNECTION_FAILED},
        // Not in the table: a broken pipe, no buffer space, an oversized message, and no error at all.
        {"EPIPE", EPIPE, UNKNOWN},
        {"ENOBUFS", ENOBUFS, UNKNOWN},
        {"EMSGSIZE", EMSGSIZE, UNKNOWN},
        {"0", 0, UNKNOWN},
    };
    for (const Row& row : rows) {
        // All rows share one EXPECT_EQ line, so the trace is what tells which row failed. EXPECT
        // lets the remaining rows run after a failure.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(translatePosixError(row.code), row.expected);
    }
}

// Sets errno by hand, so no real socket failure is needed.
TEST(PosixErrorTranslation, LastErrorIsTheCallingThreadsErrno) {
    errno = ECONNRESET;
    EXPECT_EQ(lumoUtils::sockets::detail::translateLastError(), NOT_READY);
    // Once cleared, the old ECONNRESET must not show up again: errno 0 translates to UNKNOWN, as
    // in the last row of the table.
    lumoUtils::sockets::detail::clearLastError();
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(lumoUtils::sockets::detail::translateLastError(), UNKNOWN);
}

} // namespace
