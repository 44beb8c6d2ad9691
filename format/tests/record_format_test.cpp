/*
 * Tests the text writers and parsers of record_format.h, each as a table of inputs and expected
 * outputs checked in a loop. Addresses are built with inet_pton, so expected values are in the
 * same network order the library uses. Device text fields are filled as a DeviceRecord holds them,
 * fixed-size and NUL-padded. The guard test runs each text through CsvField, TabField and
 * UnguardField together, so a change to any one of the three shows in the same case.
 */
#include "record_format.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using orvofmt::Mac;

// inet_pton gives the address in network byte order, the order a DeviceRecord holds, so results
// compare directly with ParseIpv4 and feed Ipv4Text; a text it refuses fails the test here.
std::uint32_t Addr(const char *text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// A zeroed record with only size and version set, so no valid bit is on; each test changes just
// the field it looks at.
DeviceRecord Record() {
    DeviceRecord r{};
    r.size = sizeof r;
    r.version = 0x0200;
    return r;
}

void SetText(char (&field)[256], const std::string &bytes) {
    // Zero-filling first leaves the field NUL-terminated after the bytes unless they fill all 256;
    // longer input is cut to the field size.
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof field));
}

TEST(RecordFormat, AddressTexts) {
    EXPECT_EQ(orvofmt::Ipv4Text(Addr("10.77.1.2")), "10.77.1.2");
    EXPECT_EQ(orvofmt::Ipv4Text(Addr("255.255.255.0")), "255.255.255.0");
    // Zero is the same in any byte order, so it needs no Addr.
    EXPECT_EQ(orvofmt::Ipv4Text(0), "0.0.0.0");

    // An upper-case input byte such as 0xAD still prints in lower case.
    const std::uint8_t mac[6] = {0x02, 0x4f, 0x0a, 0xAD, 0x01, 0xff};
    EXPECT_EQ(orvofmt::MacText(mac), "02:4f:0a:ad:01:ff");

    const OrvoGuid guid = {0xBF6DB409, 0xC83D, 0x44A3, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};
    EXPECT_EQ(orvofmt::GuidText(guid), "bf6db409-c83d-44a3-a36d-21797d2f73f9");
    // Small values keep their leading zeros: each part prints at its full width.
    const OrvoGuid small = {0x1, 0x2, 0x3, {0, 0, 0, 0, 0, 0, 0, 4}};
    EXPECT_EQ(orvofmt::GuidText(small), "00000001-0002-0003-0000-000000000004");

    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(orvofmt::HexText(bytes, sizeof bytes), "000fa0ff");
    // A length of zero gives the empty text without reading any bytes.
    EXPECT_EQ(orvofmt::HexText(bytes, 0), "");
}

TEST(RecordFormat, DeviceTextIsUtf8WhenValidElseLatin1) {
    struct Case {
        std::string bytes;
        std::string expected;
    };
    // The invalid cases are converted byte by byte: c0 af becomes c3 80 c2 af, two bytes each,
    // since both are at or above 0x80.
    const std::vector<Case> cases = {
        {"Camera 1", "Camera 1"},
        {"Kamera \xc3\xa4", "Kamera \xc3\xa4"},                    // valid UTF-8 stays
        {"Kamera \xe4", "Kamera \xc3\xa4"},                        // Latin-1 a-umlaut
        {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},                      // euro sign, 3 bytes
        {"\xf0\x9f\x93\xb7", "\xf0\x9f\x93\xb7"},                  // 4 bytes
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                          // overlong: Latin-1
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},              // surrogate: Latin-1
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},  // above U+10FFFF
        {"ok \xe2\x82", "ok \xc3\xa2\xc2\x82"},                    // cut short at the end
        {"\x9b"
         "31m",
         "\xc2\x9b"
         "31m"},  // stray C1 byte
        {"\xef\xbb\xbf"
         "BOM",
         "BOM"},                                                   // a leading mark is dropped
        {"a\xef\xbb\xbf", "a\xef\xbb\xbf"},                        // elsewhere it stays
        {"\xef\xbb\xbf\xff", "\xc3\xaf\xc2\xbb\xc2\xbf\xc3\xbf"},  // Latin-1 keeps all
        {"", ""},
    };
    for (const auto &c : cases) {
        char field[256];
        // SetText cuts to 256 bytes, which is enough for every case here.
        SetText(field, c.bytes);
        EXPECT_EQ(orvofmt::DeviceText(field, sizeof field), c.expected) << c.bytes;
    }
}

TEST(RecordFormat, DeviceTextStopsAtTheFieldEnd) {
    // 255 bytes and the NUL: all of it; a field without any NUL is read to its
    // size and no further.
    char field[256];
    std::memset(field, 'x', sizeof field);
    // With the NUL as the last byte, all 255 bytes before it are text. The unterminated four-byte
    // field shows strnlen stopping at size, and an inner NUL ends the text even with bytes after
    // it.
    field[255] = '\0';
    EXPECT_EQ(orvofmt::DeviceText(field, sizeof field), std::string(255, 'x'));
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(orvofmt::DeviceText(unterminated, sizeof unterminated), "abcd");
    char inner[8] = {'a', '\0', 'b'};
    EXPECT_EQ(orvofmt::DeviceText(inner, sizeof inner), "a");
}

TEST(RecordFormat, EscapeControls) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Each case pairs a raw text with its escaped form. The expected strings are C++ literals, so
    // "\\x1b" is the four characters backslash, x, 1, b.
    const std::vector<Case> cases = {
        {"plain text", "plain text"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"a\tb\r\nc", "a\\x09b\\x0d\\x0ac"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"csi \xc2\x9b"
         "2J",
         "csi \\u009b2J"},  // C1 as a code point
        {"nbsp\xc2\xa0 \xc3\xa4 \xe2\x82\xac", "nbsp\xc2\xa0 \xc3\xa4 \xe2\x82\xac"},
        // Bidirectional overrides and isolates: a name that would show reversed.
        {"cam\xe2\x80\xaegnp.exe", "cam\\u202egnp.exe"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d"},
        {"\xe2\x81\xa6"
         "a\xe2\x81\xa7"
         "b\xe2\x81\xa8"
         "c\xe2\x81\xa9",
         "\\u2066a\\u2067b\\u2068c\\u2069"},
        // Their neighbours are ordinary text: marks, separators, a cut-off
        // sequence.
        {"\xe2\x80\x8f\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xe2\x80\x8f\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"end\xe2\x80", "end\xe2\x80"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    // The NUL case is built with an explicit length, so the string holds the NUL and the byte
    // after it.
    for (const auto &c : cases)
        EXPECT_EQ(orvofmt::EscapeControls(c.text), c.expected) << c.text;
}

TEST(RecordFormat, TerminalTextEscapesAllButTheLineEnds) {
    struct Case {
        std::string text;
        bool csv;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // JSON and the tables: every LF ends a line; the rest is escaped the
        // way JSON reads it back, and a backslash stays as JSON wrote it.
        {"[\n  {\"product\": \"a\\u001b\\\\b\x7f\xc2\x9b\xe2\x80\xae\"}\n]\n", false,
         "[\n  {\"product\": \"a\\u001b\\\\b\\u007f\\u009b\\u202e\"}\n]\n"},
        {"cr\r\n\tx\n", false, "cr\\u000d\n\\u0009x\n"},
        {"\xc3\xa4 \xe2\x82\xac\n", false, "\xc3\xa4 \xe2\x82\xac\n"},
        // CSV: the CR LF outside quotes ends a record; inside a quoted field it
        // is the device's, and a doubled quote does not end the field.
        {"p\r\n\"a\r\nb\",\"say \"\"x\r\"\"\"\r\nc\x1b[2J,\xe2\x81\xa6"
         "d\r\n",
         true, "p\r\n\"a\\u000d\\u000ab\",\"say \"\"x\\u000d\"\"\"\r\nc\\u001b[2J,\\u2066d\r\n"},
        {"lf\nonly\r\n", true, "lf\\u000aonly\r\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvofmt::TerminalText(c.text, c.csv), c.expected) << c.text;
}

TEST(RecordFormat, DhcpIsOnExactlyForOne) {
    // 0 and 1 plus two values beyond them: every byte but 1 reads as off.
    for (int value : {0, 1, 2, 255}) {
        DeviceRecord r = Record();
        r.dhcpEnabled = static_cast<std::uint8_t>(value);
        EXPECT_EQ(orvofmt::DhcpOn(r), value == 1) << value;
        EXPECT_EQ(orvofmt::DhcpText(r), value == 1 ? "true" : "false") << value;
    }
}

TEST(RecordFormat, CsvFieldQuoting) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Only comma, quote, CR and LF make a field quoted; spaces and the ESC byte stay bare.
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {"", ""},
        {" spaced ", " spaced "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"esc\x1b[0m", "esc\x1b[0m"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(orvofmt::CsvField(c.text), c.expected) << c.text;
}

TEST(RecordFormat, CellsASpreadsheetWouldRunAreGuarded) {
    struct Case {
        std::string text;
        std::string csv;  // CsvField
        std::string tab;  // TabField
    };
    const std::vector<Case> cases = {
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\"", "'=HYPERLINK(\"http://x\")"},
        {"=1+2,3", "\"'=1+2,3\"", "'=1+2,3"},
        {"+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0", "'+cmd|' /C calc'!A0"},
        {"-2+3", "'-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1", "'\t=1"},
        {"\r=1", "\"'\r=1\"", "'\r=1"},
        {"=", "'=", "'="},
        // Quotes already in front of the character: one more, so that reading
        // back gives the text itself.
        {"'=1", "''=1", "''=1"},
        {"''@x", "'''@x", "'''@x"},
        // Only the first character counts; controls stay, they are data.
        {"a=1", "a=1", "a=1"},
        {" =1", " =1", " =1"},
        {"'", "'", "'"},
        {"'plain", "'plain", "'plain"},
        {"\x1b[2J=", "\x1b[2J=", "\x1b[2J="},
        {"\xe2\x80\xae=1", "\xe2\x80\xae=1", "\xe2\x80\xae=1"},
        {"\n=1", "\"\n=1\"", "\n=1"},
        {"", "", ""},
    };
    // Unguarding the TabField result must give the text back, which checks that writing and
    // reading back are inverse for every case, including texts that already start with quotes.
    for (const auto &c : cases) {
        EXPECT_EQ(orvofmt::CsvField(c.text), c.csv) << c.text;
        EXPECT_EQ(orvofmt::TabField(c.text), c.tab) << c.text;
        EXPECT_EQ(orvofmt::UnguardField(c.tab), c.text) << c.tab;
    }
}

TEST(RecordFormat, UnguardFieldLeavesOtherValuesAsTheyAre) {
    // Values a person typed into a plan, without the writer's "'".
    for (const char *value : {"-x", "=1", "@a", "'", "'a", "''", "'' =1", " '=1", "", "Camera"})
        EXPECT_EQ(orvofmt::UnguardField(value), value) << value;
    EXPECT_EQ(orvofmt::UnguardField("'-x"), "-x");
}

TEST(RecordFormat, ParseIpv4) {
    struct Case {
        const char *text;
        const char *expected;  // null: refused
    };
    // expected is parsed again with inet_pton, so each good case also checks the byte order of the
    // result.
    const Case cases[] = {
        {"10.77.1.2", "10.77.1.2"}, {"0.0.0.0", "0.0.0.0"}, {"255.255.255.255", "255.255.255.255"},
        {"1.2.3.256", nullptr},     {"1.2.3", nullptr},     {"1.2.3.4.5", nullptr},
        {"1.2.3.", nullptr},        {".1.2.3", nullptr},    {"1..2.3", nullptr},
        {"01.2.3.4", nullptr},  // no octal look-alikes
        {"1.2.3.0004", nullptr},    {"1.2.3.4 ", nullptr},  {" 1.2.3.4", nullptr},
        {"1.2.3.-4", nullptr},      {"1.2.3.+4", nullptr},  {"0x1.2.3.4", nullptr},
        {"16909060", nullptr},      {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto parsed = orvofmt::ParseIpv4(c.text);
        if (c.expected == nullptr) {
            EXPECT_FALSE(parsed.has_value()) << c.text;
        } else {
            ASSERT_TRUE(parsed.has_value()) << c.text;
            EXPECT_EQ(*parsed, Addr(c.expected)) << c.text;
        }
    }
}

TEST(RecordFormat, ParseMac) {
    const Mac expected = {0x02, 0x4f, 0x0a, 0x4d, 0x01, 0xab};
    // Every accepted form, in any mix of case, gives the same six bytes.
    for (const char *good : {"02:4f:0a:4d:01:ab", "02-4F-0A-4D-01-AB", "024f0a4d01Ab", "02:4F:0a:4d:01:aB"}) {
        const auto parsed = orvofmt::ParseMac(good);
        ASSERT_TRUE(parsed.has_value()) << good;
        EXPECT_EQ(*parsed, expected) << good;
    }
    // Refused: wrong byte counts, mixed separators, dots, a one-digit byte, a non-hex g, spaces,
    // and texts one character too short or too long.
    for (const char *bad :
         {"02:4f:0a:4d:01", "02:4f:0a:4d:01:ab:cd", "02:4f-0a:4d:01:ab", "02.4f.0a.4d.01.ab", "2:4f:0a:4d:01:ab",
          "024f0a4d01a", "024f0a4d01abc", "02:4f:0a:4d:01:ag", "", "02 4f 0a 4d 01 ab", "02:4f:0a:4d:01:a"}) {
        EXPECT_FALSE(orvofmt::ParseMac(bad).has_value()) << bad;
    }
}

TEST(RecordFormat, ParseGuid) {
    const OrvoGuid expected = {0xBF6DB409, 0xC83D, 0x44A3, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};
    for (const char *good : {"{BF6DB409-C83D-44A3-A36D-21797D2F73F9}", "bf6db409-c83d-44a3-a36d-21797d2f73f9",
                             "{bf6db409-C83D-44a3-a36d-21797D2F73F9}"}) {
        const auto parsed = orvofmt::ParseGuid(good);
        ASSERT_TRUE(parsed.has_value()) << good;
        // After comparing the bytes, checks that GuidText turns every accepted spelling into the
        // one lower-case form without braces.
        EXPECT_EQ(std::memcmp(&*parsed, &expected, sizeof expected), 0) << good;
        EXPECT_EQ(orvofmt::GuidText(*parsed), "bf6db409-c83d-44a3-a36d-21797d2f73f9");
    }
    // Refused: a single brace, no dashes, one digit short, a trailing dash, a dash moved by one, a
    // non-hex G, and colons in place of dashes.
    for (const char *bad : {"{BF6DB409-C83D-44A3-A36D-21797D2F73F9", "BF6DB409-C83D-44A3-A36D-21797D2F73F9}",
                            "BF6DB409C83D44A3A36D21797D2F73F9", "BF6DB409-C83D-44A3-A36D-21797D2F73F", "{}", "",
                            "BF6DB409-C83D-44A3-A36D-21797D2F73F9-", "BF6DB40-9C83D-44A3-A36D-21797D2F73F9",
                            "BF6DB409-C83D-44A3-A36D-21797D2F73FG", "BF6DB409:C83D:44A3:A36D:21797D2F73F9"}) {
        EXPECT_FALSE(orvofmt::ParseGuid(bad).has_value()) << bad;
    }
}

TEST(RecordFormat, GroupMacs) {
    // Broadcast and an IPv4 multicast address have the low bit of the first byte set; the two
    // device addresses, one starting with 02 and one with 00, do not.
    const std::uint8_t broadcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const std::uint8_t multicast[6] = {0x01, 0x00, 0x5e, 0x00, 0x05, 0x80};
    const std::uint8_t device[6] = {0x02, 0x4f, 0x0a, 0x4d, 0x01, 0x02};
    const std::uint8_t universal[6] = {0x00, 0x1b, 0x21, 0x00, 0x00, 0x01};
    EXPECT_TRUE(orvofmt::IsGroupMac(broadcast));
    EXPECT_TRUE(orvofmt::IsGroupMac(multicast));
    EXPECT_FALSE(orvofmt::IsGroupMac(device));
    EXPECT_FALSE(orvofmt::IsGroupMac(universal));
}

}  // namespace
