// The requests as the protocol lays them out, built here from the layout
// tables alone (and libcrypto's MD5), so that what the library sends can be
// compared with them byte for byte.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>

#include "wire.h"

namespace layout {

using wire::Bytes;
using wire::operator+;
using wire::Text;

// The application's device family {BF6DB409-C83D-44A3-A36D-21797D2F73F9}
// and its wire form.
constexpr uint32_t kRenx = 0x52454E58u;
inline const Bytes kAppGuidWire = {0xBF, 0x6D, 0xB4, 0x09, 0xC8, 0x3D, 0x44, 0xA3,
                                   0xA3, 0x6D, 0x21, 0x79, 0x7D, 0x2F, 0x73, 0xF9};

inline Bytes Md5(const Bytes &data) {
    Bytes digest(16);
    unsigned int written = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &written, EVP_md5(), nullptr);
    digest.resize(written);
    return digest;
}

// Address fields in the order they travel (network order).
inline Bytes Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {a, b, c, d};
}

// The discovery request of the application's family for one target.
inline Bytes DiscoveryRequest(const Bytes &targetMac) {
    return wire::Message(kRenx, 1, targetMac + Bytes{0x14, 0x02, 0x02, 0x00, 0x15, 0x10} + kAppGuidWire);
}

// One command request: header, the command's own fields, the hardware
// address, the authentication and, in the digest form, the version and
// family elements.
inline Bytes Request(uint8_t type, const Bytes &fields, const Bytes &mac, const std::string &password,
                     const Bytes &challenge) {
    Bytes payload = fields + mac;
    if (challenge.empty()) {
        payload.push_back(static_cast<uint8_t>(password.size()));
        payload = payload + Text(password);
    } else {
        payload.push_back(16);
        const Bytes covered = challenge + Text(password) + Bytes{0x00, type} + payload;
        payload = payload + Md5(covered) + Bytes{0x14, 0x02, 0x02, 0x00} + Bytes{0x15, 0x10} + kAppGuidWire;
    }
    return wire::Message(kRenx, type, payload);
}

}  // namespace layout
