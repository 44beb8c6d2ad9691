/*
 * Converts bytes, MAC and IPv4 addresses and four-character magic numbers between binary and text.
 * ParseMac strips its separators and hands the digits to ParseHex, and MacText formats one byte at
 * a time through ToHex. Each parser returns false on bad input and writes its output only on
 * success.
 */
#include "text.h"

#include <arpa/inet.h>

namespace sim {

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseHex(const std::string &text, Bytes &out) {
    Bytes bytes;
    // Holds the first digit of a pending byte, or -1 when none: "4f" sets 4, then pushes 4 * 16 +
    // 15 = 0x4f.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == '\t') {
            if (high >= 0)
                return false;  // a separator inside a byte
            continue;
        }
        int digit = HexDigit(c);
        if (digit < 0)
            return false;
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    // An odd digit count, as in "abc", leaves half a byte.
    if (high >= 0)
        return false;
    out = std::move(bytes);
    return true;
}

std::string ToHex(const uint8_t *data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, so 0xa5 gives "a5".
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0F];
    }
    return text;
}

bool ParseMac(const std::string &text, Mac &out) {
    std::string digits;
    // Separators are dropped wherever they stand, so "024f0a4d0102" and the mixed
    // "02-4f:0a-4d:01:02" both parse.
    for (char c : text)
        if (c != ':' && c != '-')
            digits += c;
    Bytes bytes;
    if (digits.size() != 12 || !ParseHex(digits, bytes))
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

std::string MacText(const Mac &mac) {
    std::string text;
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i)
            text += ':';
        text += ToHex(&mac[i], 1);
    }
    return text;
}

bool ParseIpv4(const std::string &text, uint32_t &hostOrder) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    hostOrder = ntohl(address.s_addr);
    return true;
}

std::string Ipv4Text(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

bool ParseMagic(const std::string &text, uint32_t &magic) {
    if (text.size() != 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return false;
        // Shifting puts the first character highest: "ABCD" gives 0x41424344.
        value = (value << 8) | static_cast<unsigned char>(c);
    }
    magic = value;
    return true;
}

}  // namespace sim
