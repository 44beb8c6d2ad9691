/*
 * Builds and reads the datagrams of the simulated devices. Handle checks the eight-byte header
 * (magic, type, payload length) and passes the request to HandleDiscovery or HandleCommand, which
 * pick the devices that answer. DiscoveryReply and CommandReply encode the answers as
 * one-byte-type, one-byte-length elements, and Queue or QueueRaw stamp each with its due time. The
 * Config is held by reference and only read, while per-device state (addresses, DHCP flag,
 * challenge, reboot deadline, silence) lives in devices_ and changes with accepted commands and
 * random challenges. Device n has the MAC baseMac_ + n, so Find turns a MAC back into an index by
 * subtraction.
 */
#include "devices.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace sim {

namespace {

// A discovery target equal to this all-ones MAC addresses every device rather than one.
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Type of the filler elements that PadTo writes.
constexpr uint8_t kPaddingElement = 200;

// Reads the six bytes as one big-endian 48-bit number, so adding one carries from the last byte,
// e.g. 02:4F:0A:00:00:FF plus one is 02:4F:0A:00:01:00.
uint64_t MacToNumber(const Mac &mac) {
    uint64_t value = 0;
    for (uint8_t byte : mac)
        value = (value << 8) | byte;
    return value;
}

// Inverse of MacToNumber, filled from the last byte backwards; any bits above the low 48 are
// dropped.
Mac NumberToMac(uint64_t value) {
    Mac mac{};
    for (size_t i = 6; i-- > 0;) {
        mac[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    return mac;
}

// Big-endian, as every multi-byte field on the wire is.
uint16_t Read16(const uint8_t *p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Read32(const uint8_t *p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void Put32(uint8_t *p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// The end every reply shares: the misbehaviour its shape asks for, then the
// payload length.
void Finish(const ReplyShape &shape, Bytes &out) {
    // The extra element is written before the padding so that it counts toward the requested size
    // and the padding still ends exactly there; the length is set last because it is taken from
    // the final size of out.
    if (shape.malformed) {
        // Written as element type 2, whose value is four bytes elsewhere in this file, but with
        // five bytes here.
        const uint8_t bad[5] = {10, 77, 0, 1, 2};
        PutElement(out, 2, bad, sizeof bad);
    }
    if (shape.size)
        PadTo(out, *shape.size);
    SetPayloadLength(out);
}

// Tries OpenSSL's generator first; if it reports failure, falls back to a process-wide Mersenne
// Twister seeded once from std::random_device, keeping the low byte of each output.
void FillRandom(uint8_t *out, size_t length) {
    if (RAND_bytes(out, static_cast<int>(length)) == 1)
        return;
    static std::mt19937 generator{std::random_device{}()};
    for (size_t i = 0; i < length; ++i)
        out[i] = static_cast<uint8_t>(generator());
}

}  // namespace

// Eight bytes: magic in bytes 0–3 and type in 4–5, both big-endian; bytes 6–7 stay zero until
// SetPayloadLength.
void PutHeader(Bytes &out, uint32_t magic, uint16_t type) {
    uint8_t header[8] = {};
    Put32(header, magic);
    header[4] = static_cast<uint8_t>(type >> 8);
    header[5] = static_cast<uint8_t>(type);
    out.insert(out.end(), header, header + 8);
}

// Requires the header to be in out already; the length excludes it, e.g. header plus a MAC element
// (2 + 6 bytes) gives 16 bytes in out and a length of 8.
void SetPayloadLength(Bytes &out) {
    size_t length = out.size() - 8;
    out[6] = static_cast<uint8_t>(length >> 8);
    out[7] = static_cast<uint8_t>(length);
}

void PutElement(Bytes &out, uint8_t type, const uint8_t *value, size_t length) {
    out.push_back(type);
    // The length is one byte, so callers keep values at 255 bytes or fewer; the constructor cuts
    // product names to that for this reason.
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), value, value + length);
}

// Appends filler elements until out is exactly size bytes; does nothing when out is already that
// long or longer. E.g. 300 bytes missing: one element of 257 bytes, then one of 43. With 258
// missing, 257 would leave a single byte, so it takes 256 and ends with a 2-byte element with an
// empty value.
void PadTo(Bytes &out, size_t size) {
    while (out.size() < size) {
        size_t remaining = size - out.size();
        if (remaining == 1) {
            // No element fits in one byte; a zero byte reads as the start of an
            // element of type 0, which every reader steps over.
            out.push_back(0);
            break;
        }
        // 257 is the largest element: two header bytes plus 255, the most a one-byte length can
        // state.
        size_t take = std::min<size_t>(remaining, 257);
        if (remaining - take == 1)
            --take;  // never leave a single byte behind
        out.push_back(kPaddingElement);
        out.push_back(static_cast<uint8_t>(take - 2));
        out.insert(out.end(), take - 2, uint8_t{0x5A});
    }
}

// MD5 over the device's challenge, the password, the request type (big-endian) and the first
// prefix bytes of the payload, i.e. the command's fields, the MAC and the authentication length
// byte. False when the digest call fails or yields other than 16 bytes.
bool CommandDigest(const std::array<uint8_t, 14> &challenge, const std::string &password, uint16_t type,
                   const uint8_t *payload, size_t prefix, uint8_t digest[16]) {
    Bytes input(challenge.begin(), challenge.end());
    input.insert(input.end(), password.begin(), password.end());
    input.push_back(static_cast<uint8_t>(type >> 8));
    input.push_back(static_cast<uint8_t>(type));
    input.insert(input.end(), payload, payload + prefix);
    unsigned int length = 0;
    return EVP_Digest(input.data(), input.size(), digest, &length, EVP_md5(), nullptr) == 1 && length == 16;
}

DeviceSet::DeviceSet(const Config &config, uint32_t interfaceAddress) : config_(config) {
    Mac first{};
    if (config.mac) {
        first = *config.mac;
    } else {
        first = {0x02,
                 0x4F,
                 static_cast<uint8_t>(interfaceAddress >> 24),
                 static_cast<uint8_t>(interfaceAddress >> 16),
                 static_cast<uint8_t>(interfaceAddress >> 8),
                 static_cast<uint8_t>(interfaceAddress)};
    }
    baseMac_ = MacToNumber(first);
    uint32_t firstIp = config.ip.value_or(interfaceAddress);
    devices_.resize(config.count);
    for (uint32_t n = 0; n < config.count; ++n) {
        Device &device = devices_[n];
        // Masked to 48 bits, so a base near FF:FF:FF:FF:FF:FF wraps to 00:00:00:00:00:00 for later
        // devices.
        device.mac = NumberToMac((baseMac_ + n) & 0xFFFFFFFFFFFFull);
        device.ip = firstIp + n;
        device.mask = config.mask;
        device.gateway = config.gateway;
        device.dhcp = config.dhcp;
        device.product = config.product;
        // Replaces every "{n}" with the device's 1-based number, e.g. "Unit {n}" becomes "Unit 1",
        // "Unit 2"; the search resumes after the inserted digits.
        for (size_t at = device.product.find("{n}"); at != std::string::npos; at = device.product.find("{n}", at)) {
            std::string number = std::to_string(n + 1);
            device.product.replace(at, 3, number);
            at += number.size();
        }
        // Keeps the product element within the one-byte element length.
        if (device.product.size() > 255)
            device.product.resize(255);
        // A fixed challenge is copied to every device, while a random one is drawn per device.
        // Without a configured challenge, the array stays zero and no challenge element is sent.
        if (config.challenge) {
            if (config.challengeRandom) {
                FillRandom(device.challenge.data(), device.challenge.size());
            } else {
                device.challenge = *config.challenge;
            }
        }
    }
}

// True unless the element type is listed in omit; only the standard elements of DiscoveryReply
// consult it.
bool DeviceSet::Wants(uint8_t element) const {
    return std::find(config_.omit.begin(), config_.omit.end(), element) == config_.omit.end();
}

// Subtracting modulo 2^48 makes MACs below the base wrap to huge offsets that fail the bounds
// check, e.g. base ending :05 and wanted ending :04 give 2^48 − 1, hence nullptr.
DeviceSet::Device *DeviceSet::Find(const uint8_t *mac) {
    Mac wanted{};
    std::copy(mac, mac + 6, wanted.begin());
    uint64_t offset = (MacToNumber(wanted) - baseMac_) & 0xFFFFFFFFFFFFull;
    if (offset >= devices_.size())
        return nullptr;
    return &devices_[offset];
}

// Not const because a random challenge is redrawn for each reply and stored in the device, so
// Authenticated checks a command against the challenge offered last.
Bytes DeviceSet::DiscoveryReply(Device &device) {
    const ReplyShape &shape = config_.discovery;
    Bytes out;
    out.reserve(128);
    PutHeader(out, shape.magic.value_or(config_.magic), shape.type.value_or(kDiscoveryReply));
    // Scratch buffer reused for each four-byte address element.
    uint8_t value[4];
    if (Wants(1)) {
        const Mac &mac = shape.mac ? *shape.mac : device.mac;
        PutElement(out, 1, mac.data(), 6);
    }
    if (Wants(2)) {
        Put32(value, device.ip);
        PutElement(out, 2, value, 4);
    }
    if (Wants(3)) {
        Put32(value, device.mask);
        PutElement(out, 3, value, 4);
    }
    if (Wants(11)) {
        Put32(value, device.gateway);
        PutElement(out, 11, value, 4);
    }
    if (Wants(16))
        PutElement(out, 16, &device.dhcp, 1);
    if (Wants(13)) {
        PutElement(out, 13, reinterpret_cast<const uint8_t *>(device.product.data()), device.product.size());
    }
    // The challenge element exists only when a challenge is configured.
    if (config_.challenge && Wants(23)) {
        if (config_.challengeRandom)
            FillRandom(device.challenge.data(), device.challenge.size());
        PutElement(out, 23, device.challenge.data(), device.challenge.size());
    }
    if (Wants(20)) {
        uint8_t version[2] = {static_cast<uint8_t>(config_.version >> 8), static_cast<uint8_t>(config_.version)};
        PutElement(out, 20, version, 2);
    }
    if (Wants(21))
        PutElement(out, 21, config_.guid.data(), config_.guid.size());
    // Extra elements are always appended; omit does not apply to them.
    for (const Element &element : config_.elements) {
        PutElement(out, element.type, element.value.data(), element.value.size());
    }
    Finish(shape, out);
    return out;
}

// The reply type defaults to the request type plus one, e.g. reboot request 5 is answered with
// type 6. The MAC, result, code and message elements are always written; omit does not apply here.
Bytes DeviceSet::CommandReply(const Device &device, uint16_t requestType, bool accepted) const {
    const ReplyShape &shape = config_.command;
    uint8_t result = accepted ? config_.commandResult : config_.refuseResult;
    uint8_t code = accepted ? config_.commandCode : config_.refuseCode;
    const std::string &message = accepted ? config_.commandMessage : config_.refuseMessage;
    Bytes out;
    PutHeader(out, shape.magic.value_or(config_.magic), shape.type.value_or(static_cast<uint16_t>(requestType + 1)));
    const Mac &mac = shape.mac ? *shape.mac : device.mac;
    PutElement(out, 1, mac.data(), 6);
    PutElement(out, 10, &result, 1);
    PutElement(out, 17, &code, 1);
    PutElement(out, 9, reinterpret_cast<const uint8_t *>(message.data()), message.size());
    Finish(shape, out);
    return out;
}

// Every copy has the same due time. With repeat 0 the loop is skipped and one copy is still
// queued; the last copy takes the buffer by move.
void DeviceSet::Queue(const ReplyShape &shape, uint64_t nowMs, Bytes data, std::vector<Outgoing> &replies) const {
    for (uint32_t copy = 1; copy < shape.repeat; ++copy)
        replies.push_back({nowMs + shape.delayMs, data});
    replies.push_back({nowMs + shape.delayMs, std::move(data)});
}

// Queues every raw datagram, in configured order, repeat times; with repeat 0 nothing is queued.
void DeviceSet::QueueRaw(const ReplyShape &shape, uint64_t nowMs, std::vector<Outgoing> &replies) const {
    for (uint32_t copy = 0; copy < shape.repeat; ++copy) {
        for (const Bytes &raw : config_.rawReplies)
            replies.push_back({nowMs + shape.delayMs, raw});
    }
}

std::string DeviceSet::Handle(const uint8_t *data, size_t length, uint64_t nowMs, std::vector<Outgoing> &replies) {
    // Drops the datagram when the simulator is silent, when it is shorter than a header, or when
    // its magic differs from the configured one.
    if (config_.silent || length < 8 || Read32(data) != config_.magic)
        return {};
    uint16_t type = Read16(data + 4);
    size_t payloadLength = Read16(data + 6);
    // length is at least 8 here, so the subtraction cannot wrap. Bytes past the stated payload
    // length are ignored, since the handlers get only 8 + payloadLength bytes.
    if (payloadLength > length - 8)
        return {};  // cut short on the way
    switch (type) {
    case kDiscoveryRequest:
        return HandleDiscovery(data, 8 + payloadLength, nowMs, replies);
    case kSetNetworkRequest:
    case kRebootRequest:
    case kSetDhcpRequest:
        return HandleCommand(type, data, 8 + payloadLength, nowMs, replies);
    default:
        return {};
    }
}

std::string DeviceSet::HandleDiscovery(const uint8_t *data, size_t length, uint64_t nowMs,
                                       std::vector<Outgoing> &replies) {
    // A discovery request needs the six-byte target MAC right after the header.
    if (length < 14)
        return {};
    const uint8_t *target = data + 8;
    bool broadcast = std::memcmp(target, kBroadcast, 6) == 0;
    // A broadcast is answered by every device that is neither silenced nor rebooting. Raw replies
    // are queued once for the whole search, whatever the number or state of the devices.
    if (broadcast) {
        size_t answered = 0;
        if (!config_.rawReplies.empty()) {
            QueueRaw(config_.discovery, nowMs, replies);
            return "search: raw reply";
        }
        for (Device &device : devices_) {
            if (device.silenced || device.downUntilMs > nowMs)
                continue;
            Queue(config_.discovery, nowMs, DiscoveryReply(device), replies);
            ++answered;
        }
        // Empty when no device answered, so nothing is reported with --verbose.
        return answered ? "search: " + std::to_string(answered) + " replies" : std::string();
    }
    // With broadcastOnly, a query for one MAC gets no answer.
    if (config_.broadcastOnly)
        return {};
    Device *device = Find(target);
    if (!device || device->silenced || device->downUntilMs > nowMs)
        return {};
    if (!config_.rawReplies.empty()) {
        QueueRaw(config_.discovery, nowMs, replies);
    } else {
        Queue(config_.discovery, nowMs, DiscoveryReply(*device), replies);
    }
    return "query for " + MacText(device->mac);
}

// The byte just before the authentication field is its length; prefix is at least 7, so that index
// lies inside the payload. With a challenge, the field must be the 16-byte digest; without one, it
// must equal the password byte for byte.
bool DeviceSet::Authenticated(const Device &device, uint16_t type, const uint8_t *payload, size_t prefix,
                              size_t payloadLength) const {
    size_t authLength = payload[prefix - 1];
    if (prefix + authLength > payloadLength)
        return false;
    const uint8_t *auth = payload + prefix;
    if (config_.challenge) {
        uint8_t digest[16];
        return authLength == 16 && CommandDigest(device.challenge, config_.password, type, payload, prefix, digest) &&
               std::memcmp(digest, auth, 16) == 0;
    }
    return authLength == config_.password.size() && std::memcmp(auth, config_.password.data(), authLength) == 0;
}

std::string DeviceSet::HandleCommand(uint16_t type, const uint8_t *data, size_t length, uint64_t nowMs,
                                     std::vector<Outgoing> &replies) {
    // Fields before the authentication: the command's own, then the MAC, then
    // the authentication length.
    size_t macOffset = type == kSetNetworkRequest ? 12 : type == kSetDhcpRequest ? 1 : 0;
    // Adds the six-byte MAC and the one-byte authentication length; e.g. set network has its
    // addresses in bytes 0–11, the MAC in 12–17, the length in 18, so prefix is 19.
    size_t prefix = macOffset + 7;
    const uint8_t *payload = data + 8;
    size_t payloadLength = length - 8;
    if (payloadLength < prefix)
        return {};
    Device *device = Find(payload + macOffset);
    // Unknown, silenced or rebooting devices, and every device under ignoreCommands, send no reply
    // at all.
    if (!device || device->silenced || device->downUntilMs > nowMs || config_.ignoreCommands)
        return {};

    const char *name = type == kRebootRequest ? "reboot" : type == kSetNetworkRequest ? "set network" : "set DHCP";
    std::string what = std::string(name) + " for " + MacText(device->mac);
    // A reply is queued whether the command is accepted or refused; CommandReply picks the
    // configured or the refusal fields.
    bool accepted = Authenticated(*device, type, payload, prefix, payloadLength);
    if (!config_.rawReplies.empty()) {
        QueueRaw(config_.command, nowMs, replies);
    } else {
        Queue(config_.command, nowMs, CommandReply(*device, type, accepted), replies);
    }
    if (!accepted)
        return what + ": refused";
    // A non-zero configured result means the reply reports a failure, so the device is neither
    // changed nor silenced.
    if (config_.commandResult != 0)
        return what + ": answered result " + std::to_string(config_.commandResult);
    // Stays silenced for the rest of the run; discovery and commands both skip silenced devices.
    if (config_.silentAfterCommand)
        device->silenced = true;
    if (config_.commandsWithoutEffect)
        return what + ": answered done, nothing changed";
    switch (type) {
    case kRebootRequest:
        // The device ignores requests until the reply delay plus the reboot time have passed, e.g.
        // delay 0 and rebootMs 5000 means five seconds of silence.
        device->downUntilMs = nowMs + config_.command.delayMs + config_.rebootMs;
        break;
    case kSetNetworkRequest:
        // The payload starts with address, mask and gateway, each four bytes big-endian; a fixed
        // address turns DHCP off.
        device->ip = Read32(payload);
        device->mask = Read32(payload + 4);
        device->gateway = Read32(payload + 8);
        device->dhcp = 0;
        what += " to " + Ipv4Text(device->ip) + "/" + Ipv4Text(device->mask) + " via " + Ipv4Text(device->gateway);
        break;
    case kSetDhcpRequest:
        // The request's first payload byte is stored as sent, whatever its value.
        device->dhcp = payload[0];
        what += " to " + std::to_string(device->dhcp);
        break;
    default:
        break;
    }
    return what + ": done";
}

}  // namespace sim
