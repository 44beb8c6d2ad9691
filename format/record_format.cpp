/*
 * Turns the raw bytes of a DeviceRecord into text and parses typed addresses back into bytes.
 * AppendHexByte gives every lower-case hex pair, while HexByteAt and HexValue read pairs back in
 * either case. ControlAt finds the control characters that EscapeControls and TerminalText escape
 * in their two styles. NeedsGuard decides the leading "'" for CsvField and TabField, and
 * UnguardField applies the same test to undo it, so writing and reading back stay inverse.
 */
#include "record_format.h"

#include <cstring>

namespace orvofmt {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendHexByte(std::string &out, std::uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0f];
}

// Either case is accepted, so parsers take upper-case input the writers never produce; -1 marks a
// non-hex character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits at text[at] as one byte.
std::optional<std::uint8_t> HexByteAt(std::string_view text, std::size_t at) {
    if (at + 2 > text.size())
        return std::nullopt;
    const int high = HexValue(text[at]);
    const int low = HexValue(text[at + 1]);
    if (high < 0 || low < 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(high * 16 + low);
}

// Called with one input byte, so codePoint is below 0x100: 0xe4 gives 0xc0|0x03 = c3 and 0x80|0x24
// = a4, the UTF-8 of a-umlaut.
void AppendUtf8(std::string &out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else {
        // Latin-1 only reaches U+00FF: two bytes are enough.
        out += static_cast<char>(0xc0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3f));
    }
}

}  // namespace

std::string Ipv4Text(std::uint32_t networkOrder) {
    std::uint8_t b[4];
    std::memcpy(b, &networkOrder, sizeof b);
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0)
            text += '.';
        text += std::to_string(b[i]);
    }
    return text;
}

std::string MacText(const std::uint8_t *mac) {
    std::string text;
    text.reserve(17);
    for (int i = 0; i < 6; ++i) {
        if (i > 0)
            text += ':';
        AppendHexByte(text, mac[i]);
    }
    return text;
}

std::string GuidText(const OrvoGuid &guid) {
    std::string text;
    text.reserve(36);
    // Data1, Data2 and Data3 print from their top byte down, so the text is the same on any host;
    // Data4 prints in array order with a dash after its second byte.
    for (int shift = 24; shift >= 0; shift -= 8)
        AppendHexByte(text, static_cast<std::uint8_t>(guid.Data1 >> shift));
    text += '-';
    AppendHexByte(text, static_cast<std::uint8_t>(guid.Data2 >> 8));
    AppendHexByte(text, static_cast<std::uint8_t>(guid.Data2));
    text += '-';
    AppendHexByte(text, static_cast<std::uint8_t>(guid.Data3 >> 8));
    AppendHexByte(text, static_cast<std::uint8_t>(guid.Data3));
    text += '-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            text += '-';
        AppendHexByte(text, guid.Data4[i]);
    }
    return text;
}

std::string HexText(const std::uint8_t *bytes, std::size_t length) {
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i)
        AppendHexByte(text, bytes[i]);
    return text;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const auto lead = static_cast<std::uint8_t>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The allowed range of the second byte rules out overlong forms,
        // surrogates and code points above U+10FFFF.
        std::uint8_t low = 0x80, high = 0xbf;
        // Leads 0x80-0xc1 fall to the final else: continuation bytes cannot start a sequence, and
        // c0 or c1 would only begin overlong two-byte forms.
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            // e0 needs a second byte from a0, so e0 80 80 (an overlong U+0000) is refused; ed
            // stops at 9f, which shuts out the surrogate ed a0 80.
            if (lead == 0xe0)
                low = 0xa0;
            else if (lead == 0xed)
                high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            if (lead == 0xf0)
                low = 0x90;
            else if (lead == 0xf4)
                high = 0x8f;
        } else {
            return false;
        }
        // A sequence cut off at the end is invalid, such as "ok e2 82" with its last byte missing.
        if (n - i < length)
            return false;
        const auto second = static_cast<std::uint8_t>(bytes[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(bytes[i + k]);
            if (next < 0x80 || next > 0xbf)
                return false;
        }
        i += length;
    }
    return true;
}

std::string DeviceText(const char *field, std::size_t size) {
    // strnlen stops at the first NUL or after size bytes, so a field filled to its end without a
    // NUL is read whole and no further.
    std::string_view bytes(field, strnlen(field, size));
    if (IsValidUtf8(bytes)) {
        // A byte order mark in front is not part of the text (the window
        // drops it too).
        if (bytes.starts_with("\xef\xbb\xbf"))
            bytes.remove_prefix(3);
        return std::string(bytes);
    }
    // Not UTF-8: each byte becomes one Latin-1 code point of one or two UTF-8 bytes, hence the
    // doubled reserve. A byte order mark is not removed on this path; its three bytes become three
    // characters.
    std::string text;
    text.reserve(bytes.size() * 2);
    for (char c : bytes)
        AppendUtf8(text, static_cast<std::uint8_t>(c));
    return text;
}

namespace {

// The length in bytes of the control character at utf8[at] (a C0 control or
// DEL: 1, a C1 control: 2, a bidirectional override or isolate: 3) and its
// code point; 0 when none begins there. Bidirectional overrides count as
// controls, for they reorder what a terminal shows: a name can read reversed.
std::size_t ControlAt(std::string_view utf8, std::size_t at, std::uint32_t &codePoint) {
    // Reads past the end give 0, which matches none of the multi-byte tests, so a sequence cut
    // short at the end is left as text.
    const auto byte = [&utf8](std::size_t i) {
        return i < utf8.size() ? static_cast<std::uint8_t>(utf8[i]) : std::uint8_t{0};
    };
    const std::uint8_t c = byte(at);
    if (c < 0x20 || c == 0x7f) {
        codePoint = c;
        return 1;
    }
    // C1 controls U+0080-U+009F are c2 80 to c2 9f in UTF-8; the code point equals the second
    // byte.
    if (c == 0xc2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9f) {
        codePoint = byte(at + 1);
        return 2;
    }
    // U+202A-U+202E (e2 80 aa-ae) and U+2066-U+2069 (e2 81 a6-a9).
    if (c == 0xe2 && ((byte(at + 1) == 0x80 && byte(at + 2) >= 0xaa && byte(at + 2) <= 0xae) ||
                      (byte(at + 1) == 0x81 && byte(at + 2) >= 0xa6 && byte(at + 2) <= 0xa9))) {
        // Decodes the three bytes: e2 80 ae gives 0x2000 | 0 | 0x2e = 0x202e, and e2 81 a6 gives
        // 0x2000 | 0x40 | 0x26 = 0x2066.
        codePoint = 0x2000u | ((byte(at + 1) & 0x3fu) << 6) | (byte(at + 2) & 0x3fu);
        return 3;
    }
    return 0;
}

void AppendCodePointEscape(std::string &out, std::uint32_t codePoint) {
    out += "\\u";
    AppendHexByte(out, static_cast<std::uint8_t>(codePoint >> 8));
    AppendHexByte(out, static_cast<std::uint8_t>(codePoint));
}

// What a spreadsheet reads as the start of a formula (or, for tab and CR, a
// cell that a paste shifts or splits).
bool IsFormulaStart(char c) {
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

// A text CsvField writes with a leading "'": one that starts with a formula
// character, or with quotes that such a character follows, so that reading
// one "'" back off is exact for every text.
bool NeedsGuard(std::string_view text) {
    // Skips any leading quotes and tests the first other character; an empty or all-quote text
    // needs no guard.
    const std::size_t start = text.find_first_not_of('\'');
    return start != std::string_view::npos && IsFormulaStart(text[start]);
}

}  // namespace

std::string EscapeControls(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t length = ControlAt(utf8, i, codePoint);
        if (length == 1) {
            out += "\\x";
            AppendHexByte(out, static_cast<std::uint8_t>(codePoint));
        } else if (length > 1) {
            AppendCodePointEscape(out, codePoint);
        } else if (utf8[i] == '\\') {
            out += "\\\\";
        } else {
            out += utf8[i];
        }
        // A control of several bytes is consumed whole and anything else one byte at a time, so
        // ordinary UTF-8 is copied through unchanged.
        i += length > 0 ? length : 1;
    }
    return out;
}

std::string TerminalText(std::string_view text, bool csv) {
    std::string out;
    out.reserve(text.size());
    bool quoted = false;
    for (std::size_t i = 0; i < text.size();) {
        // Every quote flips the state, so a doubled quote inside a field flips twice and leaves it
        // quoted. The flip comes before the line-end test, which the quote itself never passes.
        if (csv && text[i] == '"')
            quoted = !quoted;
        // The line ends the writer put there stay: LF, and in CSV the CR LF
        // outside quotes (a CR or LF inside a quoted field is the device's).
        const bool lineEnd = csv ? !quoted && text.substr(i).starts_with(kCsvLineEnd) : text[i] == '\n';
        if (lineEnd) {
            out += text.substr(i, csv ? kCsvLineEnd.size() : 1);
            i += csv ? kCsvLineEnd.size() : 1;
            continue;
        }
        std::uint32_t codePoint = 0;
        const std::size_t length = ControlAt(text, i, codePoint);
        if (length > 0)
            AppendCodePointEscape(out, codePoint);
        else
            out += text[i];
        i += length > 0 ? length : 1;
    }
    return out;
}

bool DhcpOn(const DeviceRecord &record) {
    return record.dhcpEnabled == 1;
}

std::string DhcpText(const DeviceRecord &record) {
    return DhcpOn(record) ? "true" : "false";
}

std::string CsvField(std::string_view text) {
    std::string guarded;
    // The guard goes on before the quoting test, so a text starting with CR is guarded and then
    // quoted for that CR: \r=1 becomes "'\r=1".
    if (NeedsGuard(text)) {
        guarded = "'";
        guarded += text;
        text = guarded;
    }
    if (text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string TabField(std::string_view text) {
    return NeedsGuard(text) ? "'" + std::string(text) : std::string(text);
}

std::string UnguardField(std::string_view value) {
    // Removes one quote only when the rest would still need the guard, which is exactly when
    // CsvField or TabField would have added it: ''=1 gives '=1, while 'a and a lone ' stay.
    if (value.starts_with('\'') && NeedsGuard(value.substr(1)))
        value.remove_prefix(1);
    return std::string(value);
}

std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    std::uint8_t bytes[4];
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        const std::size_t start = at;
        unsigned value = 0;
        // At most three digits are read per part, so value stays below 1000 and cannot overflow; a
        // fourth digit is left for the dot test, which then fails.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        const std::size_t digits = at - start;
        // A leading 0 with more digits refuses 01 and 000, while a lone 0 is accepted.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        bytes[part] = static_cast<std::uint8_t>(value);
    }
    if (at != text.size())
        return std::nullopt;
    std::uint32_t address = 0;
    // bytes holds the numbers in reading order, so this copy gives the network-order value a
    // DeviceRecord holds.
    std::memcpy(&address, bytes, sizeof address);
    return address;
}

std::optional<Mac> ParseMac(std::string_view text) {
    Mac mac{};
    if (text.size() == 12) {
        for (std::size_t i = 0; i < 6; ++i) {
            const auto byte = HexByteAt(text, i * 2);
            if (!byte)
                return std::nullopt;
            mac[i] = *byte;
        }
        return mac;
    }
    // A 17-character text takes its separator from index 2, and the later separators at 5, 8, 11
    // and 14 must match it, so 02:4f-0a... is refused.
    if (text.size() != 17 || (text[2] != ':' && text[2] != '-'))
        return std::nullopt;
    const char separator = text[2];
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[i * 3 - 1] != separator)
            return std::nullopt;
        const auto byte = HexByteAt(text, i * 3);
        if (!byte)
            return std::nullopt;
        mac[i] = *byte;
    }
    return mac;
}

std::optional<OrvoGuid> ParseGuid(std::string_view text) {
    // The braces are removed only as a pair; a lone { is refused by the size test.
    if (!text.empty() && text.front() == '{') {
        if (text.size() < 2 || text.back() != '}')
            return std::nullopt;
        text = text.substr(1, text.size() - 2);
    }
    // 8-4-4-4-12 hex digits.
    if (text.size() != 36)
        return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        // The dashes of the 8-4-4-4-12 form sit at these indices and every other position starts a
        // hex pair, so with the size check the pairs come to exactly 16 bytes.
        if (at == 8 || at == 13 || at == 18 || at == 23) {
            if (text[at] != '-')
                return std::nullopt;
            ++at;
            continue;
        }
        const auto value = HexByteAt(text, at);
        if (!value)
            return std::nullopt;
        bytes[count++] = *value;
        at += 2;
    }
    OrvoGuid guid{};
    // The first eight bytes are read big-endian into Data1-Data3, the order GuidText prints them
    // in, so parsing and printing round-trip.
    guid.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                 std::uint32_t{bytes[3]};
    guid.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    guid.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, sizeof guid.Data4);
    return guid;
}

bool IsGroupMac(const std::uint8_t *mac) {
    // Only the low bit of the first byte counts: ff.. and 01:00:5e.. are groups, while 02:4f.. and
    // 00:1b.. are single devices.
    return (mac[0] & 0x01) != 0;
}

}  // namespace orvofmt
