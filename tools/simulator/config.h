// Settings of the device simulator: what its devices report and how they
// misbehave, read from the command line and from option files.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace sim {

// How the replies of one kind (discovery replies, command replies) leave.
struct ReplyShape {
    uint32_t delayMs = 0;           // wait before sending
    uint32_t repeat = 1;            // copies of every reply
    std::optional<uint32_t> magic;  // header magic instead of the family's
    std::optional<uint16_t> type;   // header type instead of the right one
    std::optional<Mac> mac;         // element 1 value instead of the device's
    bool malformed = false;         // element 2 with length 5 at the end
    std::optional<size_t> size;     // pad to exactly this datagram size
};

struct Element {
    uint8_t type = 0;
    Bytes value;
};

struct Config {
    std::string interface;        // empty: the only interface that is up
    uint32_t magic = 0x52454E58;  // "RENX"
    uint32_t count = 1;
    std::optional<Mac> mac;      // first device; default from the interface address
    std::optional<uint32_t> ip;  // host order; default the interface address
    uint32_t mask = 0xFFFFFF00;
    uint32_t gateway = 0;
    uint8_t dhcp = 0;
    std::string product = "Orvo Simulated Device";
    uint16_t version = 0x0200;
    std::array<uint8_t, 16> guid{0xBF, 0x6D, 0xB4, 0x09, 0xC8, 0x3D, 0x44, 0xA3,
                                 0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9};
    bool challengeRandom = false;
    std::optional<std::array<uint8_t, 14>> challenge;
    std::string password;
    std::vector<Element> elements;  // appended to every discovery reply
    std::vector<uint8_t> omit;      // standard elements left out

    ReplyShape discovery;
    ReplyShape command;
    bool silent = false;
    bool broadcastOnly = false;  // ignore queries for its own address
    bool ignoreCommands = false;
    bool commandsWithoutEffect = false;  // accept commands, change nothing
    bool silentAfterCommand = false;     // answer nothing after an accepted command
    std::vector<Bytes> rawReplies;       // sent instead of the encoded replies

    uint32_t rebootMs = 5000;
    uint8_t commandResult = 0;
    uint8_t commandCode = 0;
    std::string commandMessage = "Success";
    uint8_t refuseResult = 1;
    uint8_t refuseCode = 1;
    std::string refuseMessage = "Invalid password";

    std::string logFile;
    bool verbose = false;
};

enum class ParseStatus { Ok, Help, Error };

// Reads the arguments (without the program name) into config. On Error,
// error holds a one-line explanation.
ParseStatus ParseArguments(const std::vector<std::string> &args, Config &config, std::string &error);

const char *UsageText();

}  // namespace sim
