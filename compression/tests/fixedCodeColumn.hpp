// SPDX-License-Identifier: MIT
// The published code column of the built-in tree: what every implementation of the fixed format must produce.
#pragma once

#include <map>
#include <string>

// Gives the expected code of selected byte values as text, keyed by the unsigned byte value, so a
// test can compare an encoder's output bit by bit. Values without an entry, such as 0x6A, have to
// be checked another way.
inline const std::map<unsigned, std::string>& fixedCodeColumn() {
    // Built once, on the first call, and shared by later calls through the reference. Each string
    // lists its bits in stream order: "1111" for 0x61 becomes the high half of the first stream
    // byte, 0xF0.
    static const std::map<unsigned, std::string> codes = {
        {0x0A, "01110101"},   {0x20, "010"},         {0x27, "011101111"},  {0x28, "011101001"},  {0x29, "001100001"},
        {0x2C, "1110011"},    {0x2D, "0010111101"},  {0x2E, "1110010"},    {0x41, "0011101111"}, {0x48, "0010101001"},
        {0x54, "011101110"},  {0x61, "1111"},        {0x62, "101001"},     {0x63, "011100"},     {0x64, "11101"},
        {0x65, "110"},        {0x66, "101000"},      {0x67, "101010"},     {0x68, "00010"},      {0x69, "1000"},
        {0x6B, "0000001000"}, {0x6C, "01111"},       {0x6D, "000001"},     {0x6E, "1001"},       {0x6F, "1011"},
        {0x70, "0000000"},    {0x71, "00101100"},    {0x72, "00011"},      {0x73, "00001"},      {0x74, "0110"},
        {0x75, "001000"},     {0x76, "01110110"},    {0x77, "111000"},     {0x78, "0011100100"}, {0x79, "101011"},
        {0x7A, "0011111011"}, {0x00, "01110100011"}, {0xFF, "00110011110"}};
    return codes;
}
