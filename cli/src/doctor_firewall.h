// Which firewall rule drops a datagram, when the ruleset can be read and
// shows it: the nftables ruleset (`nft -j list ruleset`), walked as the
// kernel walks it for one datagram. Only what is understood is judged; a
// rule or a chain that cannot be judged means no answer rather than a guess.
#ifndef BRISEL_CLI_DOCTOR_FIREWALL_H
#define BRISEL_CLI_DOCTOR_FIREWALL_H

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace orvocli {

// One datagram that arrived: addresses in network order, ports in host order.
struct ArrivedDatagram {
    std::string interface;
    int ifindex = 0;
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
};

struct FirewallVerdict {
    // Rule: a rule drops it; Policy: no rule takes it and the chain's policy
    // drops it; None: the ruleset lets it in; Unknown: cannot tell.
    enum class Kind { Rule, Policy, None, Unknown };
    Kind kind = Kind::Unknown;
    std::string where;  // "table inet filter, chain input, handle 4: udp sport 2362 drop"
};

// The ruleset as JSON, or nothing and why not.
std::optional<nlohmann::json> ReadNftRuleset(std::string &why);

FirewallVerdict JudgeDatagram(const nlohmann::json &ruleset, const ArrivedDatagram &datagram);

}  // namespace orvocli

#endif
