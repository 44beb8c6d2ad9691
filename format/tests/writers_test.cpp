/*
 * Checks that the writers in orvofmt turn device records into tables, CSV, JSON and Prometheus
 * text byte for byte as stored in files under WRITTEN_DIR. A fixed set of samples covers full,
 * bare, hostile and wide-character records. The samples feed list, single-device and event
 * writers, and the expected outputs are read back from those files. Smaller tests pin JSON value
 * types and key order, what SameReport counts as a change, display-width padding, and CSV quoting
 * driven by the valid bits.
 */
#include "record_fields.h"
#include "record_format.h"
#include "writers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using orvofmt::DeviceFields;
using orvofmt::RecordFields;

// Returns the address in network byte order as inet_pton stores it; a text that does not parse
// fails the test and yields 0.
std::uint32_t Address(const char *text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// Zero-fills the whole field first, then copies at most 255 bytes, so the last byte is always NUL
// and longer input is cut.
void PutText(char (&field)[256], std::string_view bytes) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.data(), std::min(bytes.size(), sizeof field - 1));
}

// Every sample starts from this: only VALID_MAC is set, and the local address, which no bit
// governs, is always filled. Only the last MAC byte differs between samples.
DeviceRecord Base(std::uint8_t last, const char *local) {
    DeviceRecord r{};
    r.size = sizeof r;
    r.version = 0x0200;
    const std::uint8_t mac[6] = {0x02, 0x4f, 0x0a, 0x4d, 0x01, last};
    std::memcpy(r.mac, mac, sizeof mac);
    r.validFields = VALID_MAC;
    r.localAddress = Address(local);
    return r;
}

// A device and the name of the interface that took its answer.
struct Sample {
    const char *name;
    DeviceRecord record;
    std::optional<std::string> interfaceName;

    // Converts the record the same way the tool does, so every writer under test sees the same
    // fields.
    RecordFields Fields() const { return orvofmt::FieldsOf(record, interfaceName); }
};

// Every field; none but the mandatory ones; texts that try to drive a
// terminal, break a CSV line, run in a spreadsheet or escape a label, and
// bytes that are not UTF-8; wide and combining characters.
std::vector<Sample> Samples() {
    std::vector<Sample> samples;
    {
        // Sets every valid bit, so each field must show up in every writer.
        DeviceRecord r = Base(0x02, "10.77.1.1");
        r.validFields = VALID_MAC | VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_TLV15_ADDRESS |
                        VALID_DHCP | VALID_TLV4_TEXT | VALID_PRODUCT_NAME | VALID_TLV12_VALUE | VALID_VERSION |
                        VALID_GUID | VALID_TLV22_BYTE | VALID_CHALLENGE | VALID_TLV24_DATA;
        r.ipAddress = Address("10.77.1.20");
        r.subnetMask = Address("255.255.255.0");
        r.gateway = Address("10.77.1.254");
        r.tlv15Address = Address("10.77.1.9");
        r.dhcpEnabled = 1;
        PutText(r.tlv4Text, "Lobby");
        PutText(r.productName, "Orvo Cam 2");
        r.tlv12Value = 65535;
        // Overrides the 0x0200 set by Base.
        r.version = 0x0203;
        r.guid = {0xBF6DB409, 0xC83D, 0x44A3, {0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9}};
        r.tlv22Byte = 255;
        r.challengeLength = 14;
        r.tlv24Length = 3;
        r.tlv24Data[0] = 0x00;
        r.tlv24Data[1] = 0xab;
        r.tlv24Data[2] = 0xff;
        samples.push_back({"full", r, "veth-lab"});
    }
    {
        // The fields hold values all the same: without their bits they are
        // not there.
        DeviceRecord r = Base(0x03, "10.77.2.1");
        r.ipAddress = Address("10.77.2.20");
        r.dhcpEnabled = 1;
        PutText(r.productName, "hidden");
        samples.push_back({"bare", r, std::nullopt});
    }
    {
        DeviceRecord r = Base(0x04, "10.77.3.1");
        r.validFields |= VALID_IP_ADDRESS | VALID_DHCP | VALID_PRODUCT_NAME | VALID_TLV4_TEXT | VALID_VERSION;
        r.ipAddress = Address("10.77.1.3");
        // A DHCP byte of 2 reads as off; the CSV test below expects false for it.
        r.dhcpEnabled = 2;
        PutText(r.productName,
                "=cmd|'/C calc'!A0,\"q\"\x1b[2J\r\nx\\y\t\x7f\xc2\x9b"
                "1m\xe2\x80\xae"
                "end");
        PutText(r.tlv4Text, "caf\xe9 \xff\x80\x01");
        // The interface name carries a quote and a backslash, which the Prometheus label escaping
        // must handle.
        samples.push_back({"hostile", r, "lab\"0\\"});
    }
    {
        // A byte order mark in front, no DHCP byte, no data bytes.
        DeviceRecord r = Base(0x05, "10.77.1.1");
        r.validFields |= VALID_IP_ADDRESS | VALID_PRODUCT_NAME | VALID_GATEWAY | VALID_TLV24_DATA;
        r.ipAddress = Address("10.77.1.100");
        // A valid all-zero gateway still has to be written, not skipped as absent.
        r.gateway = Address("0.0.0.0");
        PutText(r.productName, "\xef\xbb\xbf\xe7\x9b\xb8\xe6\xa9\x9f e\xcc\x81 \xf0\x9f\x93\xb7");
        // The data bit is set but the length is zero, which tests an empty data field.
        r.tlv24Length = 0;
        samples.push_back({"wide", r, "veth-lab"});
    }
    return samples;
}

// What the tool wrote of the samples before its writers moved here, byte for
// byte: the lists in the order of a search (by address), one file per
// output.
std::string Written(const std::string &name) {
    // Binary mode keeps the CRLF line ends of the CSV files intact for the byte comparison.
    std::ifstream file(std::string(WRITTEN_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << name;
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

DeviceFields SearchOrder(const std::vector<Sample> &samples) {
    DeviceFields devices;
    for (const char *name : {"hostile", "full", "wide", "bare"})
        for (const Sample &sample : samples)
            if (std::string_view(sample.name) == name)
                devices.push_back(sample.Fields());
    return devices;
}

TEST(Writers, ListsAsTheToolWroteThem) {
    const DeviceFields devices = SearchOrder(Samples());
    struct Case {
        const char *file;
        std::function<std::string(const DeviceFields &)> write;
    };
    // Prometheus needs a search outcome, so its empty-list case is checked on its own below rather
    // than in the loop.
    const std::vector<Case> cases = {
        {"table", orvofmt::TableList},
        {"csv", orvofmt::CsvList},
        {"json", orvofmt::JsonListText},
        {"prometheus",
         [](const DeviceFields &d) {
             return orvofmt::SearchMetrics(d, {1.2345, true});
         }},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.write(devices), Written(std::string("search.") + c.file)) << c.file;
        if (std::string_view(c.file) != "prometheus") {
            // An empty list is compared to its own file; the writers differ on whether an empty
            // list still gets a header.
            EXPECT_EQ(c.write({}), Written(std::string("search-empty.") + c.file)) << c.file;
        }
    }
    // A search that could not run writes no device, not even an empty list.
    EXPECT_EQ(orvofmt::SearchMetrics(devices, {2.5, false}), Written("search-failed.prometheus"));
    // A search that ran and found nothing still writes the device metric headers and a count of
    // zero.
    EXPECT_EQ(orvofmt::SearchMetrics({}, {0.0005, true}), Written("search-empty.prometheus"));
}

TEST(Writers, OneDeviceAsTheToolWroteIt) {
    struct Case {
        const char *file;
        std::function<std::string(const RecordFields &)> write;
    };
    const std::vector<Case> cases = {
        {"table", orvofmt::FieldLines},
        {"csv",
         [](const RecordFields &f) {
             // A single device as CSV includes the header line, just as a list of one does.
             return orvofmt::CsvList({f});
         }},
        {"json", orvofmt::JsonRecordText},
    };
    // Each sample against each format, expected in info-<sample>.<format>.
    for (const Sample &sample : Samples())
        for (const Case &c : cases)
            EXPECT_EQ(c.write(sample.Fields()), Written(std::string("info-") + sample.name + "." + c.file))
                << sample.name << " " << c.file;
}

TEST(Writers, EventsAsTheToolWroteThem) {
    struct Case {
        const char *file;
        std::function<std::string()> header;
        std::function<std::string(std::string_view, const RecordFields &)> event;
    };
    const std::vector<Case> cases = {
        {"table", orvofmt::TableEventHeader, orvofmt::TableEvent},
        {"csv", orvofmt::CsvEventHeader, orvofmt::CsvEvent},
        {"json", [] { return std::string(); }, orvofmt::JsonEventText},
    };
    const std::vector<Sample> samples = Samples();
    // Events are paired with samples by index, so this array must have at least as many entries as
    // Samples returns.
    const char *events[] = {"found", "changed", "lost", "found"};
    for (const Case &c : cases) {
        std::string out = c.header();
        // The header is written once, then one line per event, as a live list streams them.
        for (std::size_t i = 0; i < samples.size(); ++i)
            out += c.event(events[i], samples[i].Fields());
        EXPECT_EQ(out, Written(std::string("watch.") + c.file)) << c.file;
    }
}

TEST(Writers, JsonValuesKeepTheirTypes) {
    const std::vector<Sample> samples = Samples();
    // Indexes 0, 1 and 2 are full, bare and hostile, so the order of Samples matters here.
    const nlohmann::ordered_json full = orvofmt::RecordJson(samples[0].Fields());
    EXPECT_TRUE(full["dhcp"].is_boolean());
    EXPECT_TRUE(full["version"].is_number_unsigned());
    EXPECT_EQ(full["tlv12_value"], 65535u);
    // The auth field is there even in bare, which has no challenge bit, as the key list below
    // shows.
    EXPECT_EQ(full["auth"], "digest");
    const nlohmann::ordered_json bare = orvofmt::RecordJson(samples[1].Fields());
    EXPECT_TRUE(bare["local_interface"].is_null());
    std::vector<std::string> keys;
    for (const auto &[key, value] : bare.items())
        keys.push_back(key);
    // Keys keep the order of the fields, not alphabetical order, because ordered_json keeps
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"mac", "auth", "local_address", "local_interface"}));
    // A text is the device's own, escaped only as JSON escapes it.
    const nlohmann::ordered_json hostile = orvofmt::RecordJson(samples[2].Fields());
    EXPECT_EQ(hostile["tlv4_text"], "caf\xc3\xa9 \xc3\xbf\xc2\x80\x01");
    // The event name is the first key of an event object.
    EXPECT_EQ(orvofmt::EventJson("lost", samples[1].Fields()).begin().key(), "event");
}

TEST(Writers, SameReportIgnoresOnlyWhereTheAnswerCameIn) {
    const DeviceRecord base = Samples()[0].record;
    const RecordFields before = orvofmt::FieldsOf(base, "veth-lab");

    DeviceRecord elsewhere = base;
    elsewhere.localAddress = Address("10.77.9.1");
    // Moving to another local address and dropping the interface name still counts as the same
    // report.
    EXPECT_TRUE(orvofmt::SameReport(before, orvofmt::FieldsOf(elsewhere, std::nullopt)));

    struct Case {
        const char *what;
        std::function<void(DeviceRecord &)> change;
    };
    const std::vector<Case> changes = {
        {"address",
         [](DeviceRecord &r) {
             r.ipAddress = Address("10.77.1.21");
         }},
        {"a field gone",
         [](DeviceRecord &r) {
             r.validFields &= ~VALID_GATEWAY;
         }},
        {"dhcp",
         [](DeviceRecord &r) {
             r.dhcpEnabled = 0;
         }},
        {"product",
         [](DeviceRecord &r) {
             PutText(r.productName, "Orvo Cam 3");
         }},
        {"version",
         [](DeviceRecord &r) {
             r.version = 0x0204;
         }},
        {"challenge",
         [](DeviceRecord &r) {
             r.validFields &= ~VALID_CHALLENGE;
         }},
        {"data",
         [](DeviceRecord &r) {
             r.tlv24Data[2] = 0xfe;
         }},
    };
    // Each case changes one reported value on a fresh copy of the full record, and each must count
    // as a change.
    for (const Case &c : changes) {
        DeviceRecord changed = base;
        c.change(changed);
        EXPECT_FALSE(orvofmt::SameReport(before, orvofmt::FieldsOf(changed, "veth-lab"))) << c.what;
    }

    // The same text in other bytes (Latin-1 against UTF-8) is no change: a
    // device is compared as it reads.
    DeviceRecord latin1 = base;
    PutText(latin1.productName, "Cam\xe9");
    DeviceRecord utf8 = base;
    PutText(utf8.productName, "Cam\xc3\xa9");
    EXPECT_TRUE(orvofmt::SameReport(orvofmt::FieldsOf(latin1, std::nullopt), orvofmt::FieldsOf(utf8, std::nullopt)));
}

TEST(Writers, TablesPadByDisplayWidth) {
    EXPECT_EQ(orvofmt::DisplayWidth("abc"), 3u);
    EXPECT_EQ(orvofmt::DisplayWidth("\xe7\x9b\xb8"), 2u);  // wide
    EXPECT_EQ(orvofmt::DisplayWidth("e\xcc\x81"), 1u);     // combining accent
    // The first column is as wide as its widest cell, two wide characters or 4 columns. So "A"
    // gets 4 - 1 + 2 = 5 spaces, and the last cell gets no padding.
    EXPECT_EQ(orvofmt::TableText({{"A", "B", "C"}, {"\xe7\x9b\xb8\xe7\x9b\xb8", "x", "last"}}),
              "A     B  C\n\xe7\x9b\xb8\xe7\x9b\xb8  x  last\n");
    // Quotes a cell with a comma and prefixes a leading '=' with an apostrophe. The empty last
    // cell leaves a trailing comma before CRLF.
    EXPECT_EQ(orvofmt::CsvLine({"1", "a,b", "=x", ""}), "1,\"a,b\",'=x,\r\n");
}

TEST(Writers, CsvRowFollowsTheValidBits) {
    // The header carries no line end; callers add kCsvLineEnd.
    EXPECT_EQ(orvofmt::CsvHeader(), "ip,mac,product,dhcp,subnet_mask,gateway,local_address");
    EXPECT_EQ(orvofmt::kCsvLineEnd, "\r\n");

    DeviceRecord full = Base(0x02, "10.77.1.1");
    full.validFields |= VALID_IP_ADDRESS | VALID_SUBNET_MASK | VALID_GATEWAY | VALID_DHCP | VALID_PRODUCT_NAME;
    full.ipAddress = Address("10.77.1.2");
    full.subnetMask = Address("255.255.255.0");
    full.gateway = Address("10.77.1.254");
    full.dhcpEnabled = 1;
    PutText(full.productName, "Cam, \"outdoor\" \xe4");
    // Embedded quotes are doubled inside a quoted cell, and the non-UTF-8 byte in the product
    // comes out re-encoded.
    EXPECT_EQ(orvofmt::CsvRow(full),
              "10.77.1.2,02:4f:0a:4d:01:02,\"Cam, \"\"outdoor\"\" \xc3\xa4\",true,255.255.255.0,10.77.1.254,10.77.1.1");

    // The same values with only the hardware address valid: the fields stay
    // empty, whatever the record holds.
    DeviceRecord bare = full;
    bare.validFields = VALID_MAC;
    EXPECT_EQ(orvofmt::CsvRow(bare), ",02:4f:0a:4d:01:02,,,,,10.77.1.1");

    // A product that would run in a spreadsheet; a control character in it
    // is written as it is.
    DeviceRecord hostile = full;
    PutText(hostile.productName, "=cmd|'/C calc'!A0\x1b[31m");
    EXPECT_EQ(orvofmt::CsvRow(hostile),
              "10.77.1.2,02:4f:0a:4d:01:02,'=cmd|'/C calc'!A0\x1b[31m,true,255.255.255.0,10.77.1.254,10.77.1.1");

    DeviceRecord off = full;
    off.dhcpEnabled = 2;
    PutText(off.productName, "");
    EXPECT_EQ(orvofmt::CsvRow(off), "10.77.1.2,02:4f:0a:4d:01:02,,false,255.255.255.0,10.77.1.254,10.77.1.1");
}

}  // namespace
