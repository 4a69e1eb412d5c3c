// SPDX-License-Identifier: MIT
// The Windows Sockets column of the error translation, checked code by code on every platform.
#include "lumoTestSupport.hpp"
#include "platform.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lumoUtils;
using lumoUtils::sockets::detail::translateWindowsError;

// The code is a plain number, so the table also compiles where the Windows headers and their names
// do not exist.
struct Row {
    int code;
    LumoError expected;
};

TEST(WindowsErrorTranslation, EveryCodeOfTheTable) {
    static const Row rows[] = {
        {6, INVALID_USAGE},
        {87, INVALID_USAGE},
        {995, NOT_READY},
        {10004, NOT_READY},
        {10009, INVALID_USAGE},
        {10013, INVALID_USAGE},
        {10014, INVALID_USAGE},
        {10022, INVALID_USAGE},
        {10035, IN_PROGRESS},
        {10036, IN_PROGRESS},
        {10037, NOT_READY},
        {10038, INVALID_USAGE},
        {10039, INVALID_IP},
        {10048, ADDRESS_IN_USE},
        {10049, INVALID_PORT},
        {10050, CONNECTION_FAILED},
        {10051, CONNECTION_FAILED},
        {10053, NOT_CONNECTED},
        {10054, NOT_READY},
        {10056, INVALID_USAGE},
        {10057, INVALID_USAGE},
        {10058, INVALID_USAGE},
        {10060, TIMEOUT},
        {10061, CONNECTION_FAILED},
        {10064, CONNECTION_FAILED},
        {10065, CONNECTION_FAILED},
        {10091, NOT_READY},
        // Codes without a row of their own, 0 included; 10040 is the message-too-long error of an oversized
        // datagram, 10055 "no buffer space".
        {0, UNKNOWN},
        {-1, UNKNOWN},
        {10040, UNKNOWN},
        {10055, UNKNOWN},
        {10052, UNKNOWN},
        {11001, UNKNOWN},
    };
    // The check is an EXPECT and the trace names the code, so one run lists each wrong row instead
    // of stopping at the first.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(translateWindowsError(row.code), row.expected);
    }
}

// The table tests chosen codes; this sweep from -10 to 11999 also covers the gaps between them.
// The translation is used for errors, so SUCCESS must not come out even for code 0, which yields
// UNKNOWN.
TEST(WindowsErrorTranslation, NeverYieldsResultsOutsideTheSocketSet) {
    for (int code = -10; code < 12000; ++code) {
        const LumoError result = translateWindowsError(code);
        // ASSERT stops at the first bad code, since a broken default would otherwise repeat the
        // same failure thousands of times.
        ASSERT_NE(result, SUCCESS) << code;
        ASSERT_NE(result, WRONG_PARAMETERS) << code;
        ASSERT_NE(result, WRONG_SYNTAX) << code;
        ASSERT_NE(result, FILE_NOT_FOUND) << code;
        ASSERT_NE(result, OUT_OF_MEMORY) << code;
        ASSERT_NE(result, VALUE_NOT_FOUND) << code;
    }
}

} // namespace
