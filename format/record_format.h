// Device records as text, and the addresses a user types, parsed.
//
// One place for how a DeviceRecord reads as text, shared by the `orvo`
// command-line tool and the finder window's copy and export, so that both
// show a device the same way. Plain C++ on top of <orvo/orvo.h>; no Qt.
//
// Texts:
//   Ipv4Text(networkOrder)    "10.77.1.2" from an address as a record holds
//                             it (network byte order).
//   MacText(mac)              "02:4f:0a:4d:01:02": lower-case, colons.
//   GuidText(guid)            "bf6db409-c83d-44a3-a36d-21797d2f73f9":
//                             lower-case, no braces.
//   HexText(bytes, length)    lower-case hex digits, no separators.
//   DeviceText(field, size)   a device's text field (NUL-terminated within
//                             size bytes, never read past them) as UTF-8: the
//                             bytes themselves when they are valid UTF-8, else
//                             each byte read as Latin-1. This is what the
//                             window shows (a leading UTF-8 byte order mark
//                             is dropped, as there).
//   EscapeControls(utf8)      the text with every control character written
//                             as an escape (C0 and DEL as "\x1b", C1 as
//                             "\u009b", the bidirectional overrides and
//                             isolates U+202A-U+202E and U+2066-U+2069 as
//                             "\u202e", the backslash as "\\"), for output
//                             to a terminal: the text can never drive it nor
//                             show reversed.
//   TerminalText(text, csv)   a whole output as it goes to a terminal: the
//                             same control characters, C0 and DEL too,
//                             written as "\u001b", an escape that JSON reads
//                             as the character itself; the backslash stays
//                             as it is. The line ends stay: every LF, or with
//                             csv the CR LF outside quotes (a CR or LF within
//                             a quoted field is escaped).
//   DhcpOn(record)            true exactly when the device reports 1, the way
//                             the window reads the DHCP byte.
//   DhcpText(record)          "true" or "false".
//
// CSV (RFC 4180; the rows of records are writers.h's): every line ends with
// kCsvLineEnd (CR LF). CsvField(text) is one field: a text that starts with "=", "+", "-", "@",
// tab or CR, which a spreadsheet would take for a formula, gets a leading
// "'" (so does one where such a character follows leading "'"s, so that
// reading back is exact); then the field is quoted when it holds a comma, a
// quote, CR or LF. Control characters stay as they are: they are data.
// TabField(text) is one cell of tab-separated text: the same leading "'",
// nothing else. UnguardField(value) undoes that "'" on a value read back
// (after the quotes are removed): a value that starts with "'" followed by
// such a character (after any more "'"s) loses the first "'"; every other
// value is returned as it is.
//
// Parsing (each gives nothing for text that does not match exactly):
//   ParseIpv4(text)   four decimal numbers 0-255 separated by dots, no
//                     leading zeros, no spaces; the result in network order.
//   ParseMac(text)    six hex bytes, any case: "02:4f:0a:4d:01:02",
//                     "02-4F-0A-4D-01-02" (one kind of separator throughout)
//                     or "024f0a4d0102".
//   ParseGuid(text)   "bf6db409-c83d-44a3-a36d-21797d2f73f9", any case, with
//                     or without a pair of braces around it.
//   IsGroupMac(mac)   the address names a group (multicast or broadcast,
//                     the low bit of its first byte set), not one device.
#ifndef BRISEL_FORMAT_RECORD_FORMAT_H
#define BRISEL_FORMAT_RECORD_FORMAT_H

#include <orvo/orvo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvofmt {

using Mac = std::array<std::uint8_t, 6>;

std::string Ipv4Text(std::uint32_t networkOrder);
std::string MacText(const std::uint8_t *mac);
std::string GuidText(const OrvoGuid &guid);
std::string HexText(const std::uint8_t *bytes, std::size_t length);

std::string DeviceText(const char *field, std::size_t size);
// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
std::string EscapeControls(std::string_view utf8);
std::string TerminalText(std::string_view text, bool csv);

bool DhcpOn(const DeviceRecord &record);
std::string DhcpText(const DeviceRecord &record);

inline constexpr std::string_view kCsvLineEnd = "\r\n";
std::string CsvField(std::string_view text);
std::string TabField(std::string_view text);
std::string UnguardField(std::string_view value);

std::optional<std::uint32_t> ParseIpv4(std::string_view text);
std::optional<Mac> ParseMac(std::string_view text);
std::optional<OrvoGuid> ParseGuid(std::string_view text);
bool IsGroupMac(const std::uint8_t *mac);

}  // namespace orvofmt

#endif
