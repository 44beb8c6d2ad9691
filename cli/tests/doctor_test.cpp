// The doctor's judgements without a network: its reading of captured replies
// (a reply it calls well formed must be one the search accepts, or a
// rightly ignored reply would count as dropped) and its walk of an nftables
// ruleset for one arrived datagram (a rule is named only when it surely
// drops it).
#include "doctor_firewall.h"
#include "doctor_reply.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using orvocli::CapturedMessage;
using Bytes = std::vector<std::uint8_t>;

// A reply of the family RENX: header and the elements given.
Bytes Reply(const Bytes &elements, std::uint16_t type = 2, const char *magic = "RENX") {
    // The header is the four magic bytes, then a zero byte and the type's low byte, then the
    // payload length as two big-endian bytes. Kmac plus kAddress, for example, gives bytes 6 and 7
    // of 0 and 14.
    Bytes out(magic, magic + 4);
    out.push_back(0);
    out.push_back(static_cast<std::uint8_t>(type));
    out.push_back(static_cast<std::uint8_t>(elements.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(elements.size()));
    out.insert(out.end(), elements.begin(), elements.end());
    return out;
}

const Bytes kMac = {1, 6, 0x02, 0x4f, 0x0a, 0x4d, 0x01, 0x02};
const Bytes kAddress = {2, 4, 10, 77, 1, 2};

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(DoctorReply, ShapesOfCapturedReplies) {
    struct Case {
        const char *name;
        Bytes datagram;
        CapturedMessage::Shape shape;
        bool hasMac;
    };
    Bytes lengthTooLong = Reply(Concat({kMac, kAddress}));
    // Byte 7 is the low length byte, so the 14-byte payload of kMac and kAddress now claims 18
    // bytes.
    lengthTooLong[7] = static_cast<std::uint8_t>(lengthTooLong[7] + 4);  // payload beyond the datagram
    Bytes filler = kMac;
    // Each round adds one unknown element of 2 + 255 = 257 bytes. It stops once the 8-byte header
    // plus the filler exceeds kLongestReply, so only the size should make the reply malformed.
    while (filler.size() + 8 <= orvocli::kLongestReply)  // unknown elements of 255 bytes
        filler = Concat({filler, {200, 255}, Bytes(255, 0)});
    const Bytes oversized = Reply(filler);
    // The expectations show that a reply judged malformed or too short reports no hardware
    // address, even when kMac is in it. Element 2 needs exactly four bytes. Unknown type 200 is
    // stepped over by its length. Six bytes cannot hold the eight-byte header.
    const Case cases[] = {
        {"well formed", Reply(Concat({kMac, kAddress, {13, 3, 'C', 'a', 'm'}})), CapturedMessage::Shape::WellFormed,
         true},
        {"no hardware address", Reply(kAddress), CapturedMessage::Shape::WellFormed, false},
        {"element 2 of length 5", Reply(Concat({kMac, {2, 5, 10, 77, 1, 2, 0}})), CapturedMessage::Shape::Malformed,
         false},
        {"element 21 of length 15", Reply(Concat({kMac, {21, 15}, Bytes(15, 0)})), CapturedMessage::Shape::Malformed,
         false},
        {"element 24 of length 0", Reply(Concat({kMac, {24, 0}})), CapturedMessage::Shape::Malformed, false},
        {"element past the payload", Reply(Concat({kMac, {13, 9, 'x'}})), CapturedMessage::Shape::Malformed, false},
        {"payload past the datagram", lengthTooLong, CapturedMessage::Shape::Malformed, false},
        {"longer than the search reads", oversized, CapturedMessage::Shape::Malformed, false},
        {"header cut short", Bytes{'R', 'E', 'N', 'X', 0, 2}, CapturedMessage::Shape::TooShort, false},
        {"unknown elements stepped over", Reply(Concat({{200, 3, 1, 2, 3}, kMac})), CapturedMessage::Shape::WellFormed,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const CapturedMessage m = orvocli::ReadCapturedMessage(c.datagram.data(), c.datagram.size());
        EXPECT_EQ(m.shape, c.shape);
        EXPECT_EQ(m.mac.has_value(), c.hasMac);
        if (c.hasMac) {
            // Index 5 is the last of kMac's six address bytes, which is 0x02.
            EXPECT_EQ((*m.mac)[5], 0x02);
        }
    }
    // A reply with another magic is still read, and its magic is kept.
    const Bytes other = Reply(kMac, 2, "VAPL");
    const CapturedMessage m = orvocli::ReadCapturedMessage(other.data(), other.size());
    // The magic is read big-endian: 'V' 0x56, 'A' 0x41, 'P' 0x50, 'L' 0x4C.
    EXPECT_EQ(m.magic, 0x5641504Cu);
    EXPECT_STREQ(orvocli::MagicText(m.magic).data(), "VAPL");
}

// Returns the address in network byte order as inet_pton stores it. Text it cannot parse leaves
// zero.
std::uint32_t Ip(const char *text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A ruleset in the JSON form nft lists: one table with the chains given.
nlohmann::json Ruleset(const std::string &family, const std::string &hook, const std::string &policy,
                       const std::vector<nlohmann::json> &rules) {
    // The ruleset holds a metainfo item, table "t" and one base chain "c" with the given hook and
    // policy. Rules take handles from 2 upward, so a second rule is handle 3, as the expected
    // "handle 3" assumes.
    nlohmann::json items = nlohmann::json::array();
    items.push_back({{"metainfo", {{"json_schema_version", 1}}}});
    items.push_back({{"table", {{"family", family}, {"name", "t"}, {"handle", 1}}}});
    items.push_back({{"chain",
                      {{"family", family},
                       {"table", "t"},
                       {"name", "c"},
                       {"handle", 1},
                       {"type", "filter"},
                       {"hook", hook},
                       {"prio", 0},
                       {"policy", policy}}}});
    // Handles follow rule order, which is the order in which the chain is walked.
    int handle = 2;
    for (const auto &expr : rules)
        items.push_back(
            {{"rule", {{"family", family}, {"table", "t"}, {"chain", "c"}, {"handle", handle++}, {"expr", expr}}}});
    return {{"nftables", items}};
}

nlohmann::json Match(const nlohmann::json &left, const nlohmann::json &right, const char *op = "==") {
    return {{"match", {{"op", op}, {"left", left}, {"right", right}}}};
}

const nlohmann::json kSport = {{"payload", {{"protocol", "udp"}, {"field", "sport"}}}};
const nlohmann::json kSaddr = {{"payload", {{"protocol", "ip"}, {"field", "saddr"}}}};
const nlohmann::json kIifname = {{"meta", {{"key", "iifname"}}}};
const nlohmann::json kCtState = {{"ct", {{"key", "state"}}}};
const nlohmann::json kMark = {{"meta", {{"key", "mark"}}}};
const nlohmann::json kDrop = {{"drop", nullptr}};
const nlohmann::json kAccept = {{"accept", nullptr}};
const nlohmann::json kJump = {{"jump", {{"target", "other"}}}};
const nlohmann::json kCounter = {{"counter", {{"packets", 0}, {"bytes", 0}}}};

TEST(DoctorFirewall, JudgesOneArrivedReply) {
    using Kind = orvocli::FirewallVerdict::Kind;
    const orvocli::ArrivedDatagram reply{"c1", 2, Ip("10.77.1.2"), Ip("10.77.1.1"), 2362, 40000};
    const nlohmann::json dropSport = nlohmann::json::array({Match(kSport, 2362), kDrop});
    struct Case {
        const char *name;
        nlohmann::json ruleset;
        Kind kind;
        const char *where;  // a part of it
    };
    // A reply is not established, so the ct-state accept is passed and the drop at handle 3 is
    // named. The wildcard "c*" covers c1 and accepts before the drop. With no rule taken, a drop
    // policy decides. A counter does not stop the walk to the range rule's drop. A match it cannot
    // read, or a jump, gives Unknown rather than naming a later drop. An output chain is not
    // walked for an arrived datagram, even with policy drop.
    const Case cases[] = {
        {"a rule that drops the port", Ruleset("inet", "input", "accept", {dropSport}), Kind::Rule,
         "table inet t, chain c, handle 2: udp sport 2362 drop"},
        {"established accepted first: the reply is new",
         Ruleset("inet", "input", "accept",
                 {nlohmann::json::array(
                      {Match(kCtState, nlohmann::json::array({"established", "related"}), "in"), kAccept}),
                  dropSport}),
         Kind::Rule, "handle 3"},
        {"accepted before the drop",
         Ruleset("ip", "input", "accept", {nlohmann::json::array({Match(kIifname, "c*"), kAccept}), dropSport}),
         Kind::None, ""},
        {"another interface's rule, then the policy",
         Ruleset("ip", "input", "drop", {nlohmann::json::array({Match(kIifname, "c2"), kAccept})}), Kind::Policy,
         "chain c: policy drop"},
        {"a prefix that holds the source",
         Ruleset("inet", "prerouting", "accept",
                 {nlohmann::json::array({Match(kSaddr, {{"prefix", {{"addr", "10.77.0.0"}, {"len", 16}}}}), kDrop})}),
         Kind::Rule, "ip saddr 10.77.0.0/16 drop"},
        {"a set without the port",
         Ruleset("inet", "input", "accept",
                 {nlohmann::json::array({Match(kSport, {{"set", nlohmann::json::array({53, 123})}}), kDrop})}),
         Kind::None, ""},
        {"a range with the port",
         Ruleset("inet", "input", "accept",
                 {nlohmann::json::array(
                     {Match(kSport, {{"range", nlohmann::json::array({2000, 3000})}}), kCounter, kDrop})}),
         Kind::Rule, "udp sport 2000-3000 drop"},
        {"not the port",
         Ruleset("inet", "input", "accept", {nlohmann::json::array({Match(kSport, 2362, "!="), kDrop})}), Kind::None,
         ""},
        // What is not understood is not judged.
        {"a match it cannot read",
         Ruleset("inet", "input", "accept", {nlohmann::json::array({Match(kMark, 5, "!="), kDrop}), dropSport}),
         Kind::Unknown, ""},
        {"a jump", Ruleset("inet", "input", "drop", {nlohmann::json::array({Match(kSport, 2362), kJump})}),
         Kind::Unknown, ""},
        {"an output chain", Ruleset("inet", "output", "drop", {dropSport}), Kind::None, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto verdict = orvocli::JudgeDatagram(c.ruleset, reply);
        EXPECT_EQ(verdict.kind, c.kind);
        // Where is compared as a substring. An empty expectation always matches, because find of
        // "" returns 0.
        EXPECT_NE(verdict.where.find(c.where), std::string::npos) << verdict.where;
    }
}

}  // namespace
