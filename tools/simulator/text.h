// The simulator's bytes and addresses as text, and back: for its options and
// option files, its log and its messages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

// Hex digits of any case, optionally separated by spaces, tabs or ':'
// between bytes (never inside one).
bool ParseHex(const std::string &text, Bytes &out);
// Lower-case hex digits, no separators.
std::string ToHex(const uint8_t *data, size_t length);
// Six hex bytes, separated by ':' or '-' or not at all.
bool ParseMac(const std::string &text, Mac &out);
// "02:4f:0a:4d:01:02".
std::string MacText(const Mac &mac);
// Dotted decimal to an address in host order, and back.
bool ParseIpv4(const std::string &text, uint32_t &hostOrder);
std::string Ipv4Text(uint32_t hostOrder);
// Four printable ASCII characters other than the space, the first one the
// most significant byte.
bool ParseMagic(const std::string &text, uint32_t &magic);

}  // namespace sim
