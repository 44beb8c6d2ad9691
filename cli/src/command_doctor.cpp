// orvo doctor: why nothing, or too little, answers. One search runs while a
// packet socket on every interface watches the replies arrive below the
// search's sockets; what arrived is compared per device with what the search
// returned, and each cause found on this machine is named with its evidence.
#include "commands.h"
#include "device_search.h"
#include "device_keys.h"
#include "doctor_capture.h"
#include "doctor_firewall.h"
#include "doctor_interfaces.h"
#include "doctor_reply.h"
#include "doctor_report.h"
#include "doctor_route.h"
#include "doctor_sockets.h"
#include "failure.h"
#include "output.h"
#include "record_format.h"
#include "session.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace orvocli {

namespace {

using SystemClock = std::chrono::system_clock;

// Watches, on a thread of its own while the search runs, the packets the
// capture sees and the UDP sockets the search opens.
class SearchWatcher {
public:
    // The thread starts in the body, after every member, stop_ and mutex_ included, is built, so
    // Loop never touches an unbuilt member; baseline_ is handed to OwnUdpSockets on each pass.
    SearchWatcher(PacketCapture *capture, std::set<std::uint64_t> baseline)
        : capture_(capture), baseline_(std::move(baseline)) {
        thread_ = std::thread([this] { Loop(); });
    }
    // Joining here matters when RunDoctor leaves by an exception before Finish: a std::thread
    // still joinable when destroyed calls std::terminate.
    ~SearchWatcher() { Finish(); }
    SearchWatcher(const SearchWatcher &) = delete;
    SearchWatcher &operator=(const SearchWatcher &) = delete;

    // Running it twice is harmless: the second call finds the thread joined and returns. The last
    // Look runs on the caller's thread after the join, so it picks up what arrived after the
    // thread's final pass without racing it.
    void Finish() {
        if (!thread_.joinable())
            return;
        stop_ = true;
        thread_.join();
        Look();
    }
    // Returned by copy under the lock, so the caller can walk the map while the thread keeps
    // merging into sockets_.
    std::map<std::uint64_t, OwnUdpSocket> Sockets() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return sockets_;
    }
    // Once a pass cannot read the sockets this stays false for the rest of the run; no pass sets
    // it back to true.
    bool SocketsReadable() const { return socketsReadable_; }
    std::vector<CapturedDatagram> Datagrams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }

private:
    // poll waits at most 20 ms on the capture's descriptors; with no capture the list is empty and
    // poll only sleeps. Its result is ignored: Look runs on every pass, also to sample the socket
    // table, so Finish waits about one pass.
    void Loop() {
        while (!stop_) {
            std::vector<pollfd> fds;
            if (capture_ != nullptr)
                for (int fd : capture_->Fds())
                    fds.push_back({fd, POLLIN, 0});
            poll(fds.data(), fds.size(), 20);
            Look();
        }
    }
    // The capture is drained and the socket table read before the lock is taken, so the getters
    // wait only for the merge.
    void Look() {
        std::vector<CapturedDatagram> seen;
        if (capture_ != nullptr)
            capture_->ReadWaiting(seen);
        const auto sockets = OwnUdpSockets(baseline_);
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto &datagram : seen)
            datagrams_.push_back(std::move(datagram));
        if (!sockets) {
            socketsReadable_ = false;
            return;
        }
        for (const OwnUdpSocket &socket : *sockets) {
            // A socket seen once stays: the search closes them at its end.
            sockets_[socket.inode] = socket;
        }
    }

    PacketCapture *capture_;
    std::set<std::uint64_t> baseline_;
    // Written by Finish on the calling thread and read by Loop on the watcher's thread.
    std::atomic<bool> stop_{false};
    std::atomic<bool> socketsReadable_{true};
    // mutable so the const getters can lock it.
    mutable std::mutex mutex_;
    // Keyed by socket inode; a socket once seen keeps its latest state.
    std::map<std::uint64_t, OwnUdpSocket> sockets_;
    std::vector<CapturedDatagram> datagrams_;
    std::thread thread_;
};

// The separator goes only between items: {"a", "b"} gives "a, b", and an empty list gives "".
std::string Join(const std::vector<std::string> &items, const char *separator = ", ") {
    std::string out;
    for (const auto &item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

std::string InterfaceSubnetText(const DoctorInterface &i) {
    return orvofmt::Ipv4Text(i.address & i.netmask) + "/" + std::to_string(i.PrefixLength());
}

// Only 1 takes the singular: Plural(1, "reply", "replies") is "1 reply", Plural(0, ...) is "0
// replies".
std::string Plural(std::size_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

using MacBytes = std::array<std::uint8_t, 6>;

std::string MacString(const MacBytes &mac) {
    return orvofmt::MacText(mac.data());
}

// The range the search's ports come from, as " (FIRST-LAST)"; empty when
// it cannot be read.
std::string EphemeralPorts() {
    // Any failed read, a missing file included, gives "", so the firewall fix just leaves the
    // range out; the values 32768 and 60999 would give " (32768-60999)".
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    unsigned first = 0, last = 0;
    if (!(file >> first >> last))
        return "";
    return " (" + std::to_string(first) + "-" + std::to_string(last) + ")";
}

// Packs exactly four characters, the first into the top byte: "ABCD" gives 0x41424344. Any other
// length, the empty option included, gives nullopt, which SearchedMagic turns into 0, meaning
// unknown.
std::optional<std::uint32_t> MagicOption(const std::string &word) {
    if (word.size() != 4)
        return std::nullopt;
    std::uint32_t magic = 0;
    for (char c : word)
        magic = (magic << 8) | static_cast<std::uint8_t>(c);
    return magic;
}

// What the checks share: the report, the machine's interfaces, and whether
// the replies are watched.
struct Doctor {
    DoctorReport report;
    std::vector<DoctorInterface> interfaces;
    // Whether the capture opened; when false, Analyse skips every capture finding and only
    // ReportDevices runs.
    bool capturing = false;
    std::set<std::uint32_t> answeredOn;  // local addresses that got a device's reply

    // nullptr when no interface of this machine holds the address, e.g. a device's own address
    // that is not local.
    const DoctorInterface *InterfaceWithAddress(std::uint32_t address) const {
        for (const auto &i : interfaces)
            if (i.address == address)
                return &i;
        return nullptr;
    }
    const DoctorInterface *InterfaceWithIndex(int index) const {
        for (const auto &i : interfaces)
            if (i.index == index)
                return &i;
        return nullptr;
    }
    // Falls back to "interface N" for an index not listed, such as one that appeared after the
    // listing.
    std::string NameOfIndex(int index) const {
        const DoctorInterface *i = InterfaceWithIndex(index);
        return i != nullptr ? i->name : "interface " + std::to_string(index);
    }
    // Multicast is not required: an up interface without it is still searched and reported as a
    // warning or a problem.
    static bool Usable(const DoctorInterface &i) { return i.up && !i.loopback; }

    // searched: the local addresses of the search's sockets; none when they
    // could not be read (or no search ran).
    void ReportInterfaces(const std::set<std::uint32_t> *searched) {
        // One finding per interface, judged in order: loopback, down, up without multicast, up
        // with multicast. The loopback case and the plain "up, multicast, searched" case keep
        // Finding's default verdict.
        for (const DoctorInterface &i : interfaces) {
            Finding f;
            f.check = "interfaces";
            f.kind = "interface";
            const std::string head =
                i.name + " " + orvofmt::Ipv4Text(i.address) + "/" + std::to_string(i.PrefixLength());
            // False whenever the socket table could not be read; the data then shows null for
            // usable interfaces.
            bool isSearched = searched != nullptr && searched->count(i.address) != 0;
            if (i.loopback) {
                f.text = head + ": loopback, not searched";
            } else if (!i.up) {
                f.verdict = Verdict::Warning;
                f.text = head + ": down, not searched";
                f.fix = "bring it up if the devices are on its network: ip link set " + i.name + " up";
            } else if (!i.multicast) {
                // Linux sends to the group even so; whether devices answered
                // there is the evidence.
                const bool answered = answeredOn.count(i.address) != 0;
                // Without the MULTICAST flag it is a problem only when no device answered there
                // and the link is not point-to-point; either of those lowers it to a warning.
                f.verdict = answered || i.pointToPoint ? Verdict::Warning : Verdict::Problem;
                f.text = head + ": up, without multicast (its MULTICAST flag is off)" +
                         (answered ? "; devices answered on it all the same"
                                   : ", and no device answered on it: the group 224.0.5.128 may not be reached "
                                     "there");
                f.fix = "ip link set " + i.name + " multicast on" +
                        (i.pointToPoint ? std::string(" (a point-to-point link such as a VPN rarely leads to devices)")
                                        : std::string());
            } else {
                f.text = head + ": up, multicast";
                if (searched == nullptr) {
                    f.text += "; whether the search used it cannot be told (/proc/self/net/udp cannot be read)";
                } else if (isSearched) {
                    f.text += ", searched";
                } else {
                    f.verdict = Verdict::Warning;
                    f.text += ", but the search opened no socket on it";
                    f.fix = "the interface changed while the search ran: run orvo doctor again";
                }
            }
            f.data = {{"interface", i.name},
                      {"address", orvofmt::Ipv4Text(i.address)},
                      {"prefix_length", i.PrefixLength()},
                      {"up", i.up},
                      {"multicast", i.multicast},
                      {"loopback", i.loopback},
                      {"searched", isSearched}};
            // null rather than false, so a reader of the JSON can tell "unknown" from "not
            // searched"; loopback and down interfaces keep false.
            if (searched == nullptr && Usable(i))
                f.data["searched"] = nullptr;
            report.Add(std::move(f));
        }
    }

    // True, with one problem added, when no interface is up and non-loopback; the down
    // non-loopback names are listed. RunDoctor then reports the interfaces and ends without a
    // search.
    bool ReportMissingInterface() {
        if (std::any_of(interfaces.begin(), interfaces.end(), Usable))
            return false;
        std::vector<std::string> down;
        for (const auto &i : interfaces)
            if (!i.loopback && !i.up)
                down.push_back(i.name);
        Finding f;
        f.check = "interfaces";
        f.kind = "no_usable_interface";
        f.verdict = Verdict::Problem;
        f.text = "no usable IPv4 interface: " + (down.empty() ? std::string("only loopback has an IPv4 address")
                                                              : "only loopback is up; down: " + Join(down));
        f.fix = "connect this machine to the devices' network with an IPv4 address (a link that is up)";
        report.Add(std::move(f));
        return true;
    }
};

// The firewall's part in replies that were dropped: the rule or policy that
// drops them when the ruleset shows one, else the words without a guess.
struct FirewallCause {
    std::string cause;  // firewall_rule, firewall_policy or firewall
    std::string text;
    std::string rule;
};

// The ruleset is read on the first call only and kept in the caller's ruleset, why and read, so
// one run reads nftables once however many interfaces lose replies. A rule or a policy named by
// JudgeDatagram is returned with its place; otherwise the text claims no cause.
FirewallCause JudgeFirewall(const ArrivedDatagram &d, std::optional<nlohmann::json> &ruleset, std::string &why,
                            bool &read) {
    if (!read) {
        ruleset = ReadNftRuleset(why);
        read = true;
    }
    if (ruleset) {
        const FirewallVerdict verdict = JudgeDatagram(*ruleset, d);
        if (verdict.kind == FirewallVerdict::Kind::Rule)
            return {"firewall_rule", "the firewall rule " + verdict.where, verdict.where};
        if (verdict.kind == FirewallVerdict::Kind::Policy)
            return {"firewall_policy", "the firewall's " + verdict.where, verdict.where};
        return {"firewall",
                "a firewall input rule or a policy (the nftables ruleset shows none that surely drops them)", ""};
    }
    return {"firewall", "a firewall input rule or a policy (" + why + ")", ""};
}

// One interface's tally of the replies addressed to the search: good counts replies per device of
// the searched family, sample keeps the first of each, and the other two count replies of other
// magics and their senders.
struct Arrivals {
    std::map<MacBytes, std::size_t> good;
    std::map<MacBytes, CapturedDatagram> sample;  // one reply of each device
    std::size_t malformed = 0;
    std::map<std::uint32_t, std::set<std::string>> otherSenders;  // magic -> senders
    std::map<std::uint32_t, std::size_t> otherCount;
};

// Analyse is the only entry point: it fills searchPorts_, sockets_ and found_, which the other
// members read, and runs ReportInterface before ReportDevices so droppedAny_ is set in time.
class DoctorRun {
public:
    DoctorRun(const GlobalOptions &global, Doctor &doctor) : global_(global), doctor_(doctor) {}

    void Analyse(const std::vector<CapturedDatagram> &datagrams, const std::map<std::uint64_t, OwnUdpSocket> &sockets,
                 const std::vector<DeviceRecord> &records, SystemClock::time_point start, SystemClock::time_point stop);

private:
    std::uint32_t SearchedMagic(const std::vector<CapturedDatagram> &datagrams,
                                const std::vector<DeviceRecord> &records, std::set<int> &requestSeen) const;
    void ReportInterface(int ifindex, const Arrivals &a, std::uint32_t magic);
    std::string ReversePath(const MacBytes &mac, const CapturedDatagram &d, std::vector<Finding> &out);
    void ReportDevices();

    const GlobalOptions &global_;
    Doctor &doctor_;
    // The (local address, port) pairs of the search's sockets, used to tell this search's
    // datagrams from other traffic.
    std::set<std::pair<std::uint32_t, std::uint16_t>> searchPorts_;
    std::map<std::uint64_t, OwnUdpSocket> sockets_;
    // Per hardware address, the records with distinct local addresses; they point into the
    // caller's records, which must stay unchanged while this object is used.
    std::map<MacBytes, std::vector<const DeviceRecord *>> found_;
    // The firewall ruleset cache for JudgeFirewall: read once, with the reason it could not be
    // had.
    std::optional<nlohmann::json> ruleset_;
    std::string rulesetWhy_;
    bool rulesetRead_ = false;
    bool droppedAny_ = false;
};

// The magic is the --magic word if given, else that of the first discovery request seen leaving a
// search socket for the device port, else the first record's; 0 means unknown. requestSeen gets
// every interface a request left through, even when --magic is set.
std::uint32_t DoctorRun::SearchedMagic(const std::vector<CapturedDatagram> &datagrams,
                                       const std::vector<DeviceRecord> &records, std::set<int> &requestSeen) const {
    std::uint32_t magic = MagicOption(global_.magic).value_or(0);
    // The request the search sent shows its family's magic.
    for (const auto &d : datagrams) {
        if (!d.outgoing || d.destinationPort != kDevicePort || searchPorts_.count({d.source, d.sourcePort}) == 0)
            continue;
        const CapturedMessage m = ReadCapturedMessage(d.payload.data(), d.payload.size());
        if (m.shape == CapturedMessage::Shape::TooShort || m.type != kDiscoveryRequestType)
            continue;
        requestSeen.insert(d.ifindex);
        if (magic == 0)
            magic = m.magic;
    }
    if (magic == 0 && !records.empty())
        magic = records.front().magic;
    return magic;
}

void DoctorRun::Analyse(const std::vector<CapturedDatagram> &datagrams,
                        const std::map<std::uint64_t, OwnUdpSocket> &sockets, const std::vector<DeviceRecord> &records,
                        SystemClock::time_point start, SystemClock::time_point stop) {
    // searchPorts_ must be filled before SearchedMagic, which filters requests by it.
    sockets_ = sockets;
    for (const auto &[inode, socket] : sockets)
        searchPorts_.insert({socket.address, socket.port});
    // A device that answered several times through the same local address keeps one record;
    // answers through two local addresses keep both, for the per-interface subnet check.
    for (const DeviceRecord &record : records) {
        MacBytes mac{};
        std::copy(record.mac, record.mac + 6, mac.begin());
        auto &list = found_[mac];
        if (std::none_of(list.begin(), list.end(),
                         [&](const DeviceRecord *r) { return r->localAddress == record.localAddress; }))
            list.push_back(&record);
    }

    if (doctor_.capturing) {
        std::set<int> requestSeen;
        const std::uint32_t magic = SearchedMagic(datagrams, records, requestSeen);
        // Each search socket on a usable local interface through which no request was seen leaving
        // gets one warning.
        for (const auto &[inode, socket] : sockets) {
            const DoctorInterface *i = doctor_.InterfaceWithAddress(socket.address);
            if (i == nullptr || !Doctor::Usable(*i) || requestSeen.count(i->index) != 0)
                continue;
            Finding f;
            f.check = "capture";
            f.kind = "request_not_seen";
            f.verdict = Verdict::Warning;
            f.text = i->name + ": the search request was not seen leaving through it";
            f.fix = i->multicast
                        ? "check the multicast route: ip route get 224.0.5.128 from " + orvofmt::Ipv4Text(i->address)
                        : "ip link set " + i->name + " multicast on";
            f.data = {{"interface", i->name}};
            doctor_.report.Add(std::move(f));
        }
        // From here on nothing is judged about arrivals; ReportDevices still reports what the
        // search returned.
        if (magic == 0) {
            // Without the family's magic no reply can be told to be the
            // search's own: nothing is claimed.
            Finding f;
            f.check = "capture";
            f.kind = "family_unknown";
            f.verdict = Verdict::Warning;
            f.text = "the search request was not seen leaving, so the replies of its family cannot be told apart";
            f.fix = "name the family's magic: orvo doctor --magic WORD";
            doctor_.report.Add(std::move(f));
            ReportDevices();
            return;
        }
        // The replies that arrived for this search while its sockets were
        // open, per interface.
        std::map<int, Arrivals> arrivals;
        // Kept: incoming datagrams from the device port, inside the search's time window,
        // addressed to one of the search's sockets; too-short payloads are skipped too.
        for (const auto &d : datagrams) {
            if (d.outgoing || d.sourcePort != kDevicePort || d.when < start || d.when > stop ||
                searchPorts_.count({d.destination, d.destinationPort}) == 0)
                continue;
            const CapturedMessage m = ReadCapturedMessage(d.payload.data(), d.payload.size());
            if (m.shape == CapturedMessage::Shape::TooShort)
                continue;
            Arrivals &a = arrivals[d.ifindex];
            // Another magic is counted before the type is checked, so every message of another
            // family counts, not just replies.
            if (m.magic != magic) {
                a.otherSenders[m.magic].insert(orvofmt::Ipv4Text(d.source));
                ++a.otherCount[m.magic];
            } else if (m.type != kDiscoveryReplyType) {
                continue;
            } else if (m.shape == CapturedMessage::Shape::Malformed || !m.mac) {
                ++a.malformed;
            } else {
                ++a.good[*m.mac];
                // emplace keeps the first datagram of each device as its sample; later ones leave
                // it unchanged.
                a.sample.emplace(*m.mac, d);
            }
        }
        for (const auto &[ifindex, a] : arrivals)
            ReportInterface(ifindex, a, magic);
    }
    ReportDevices();
}

// Asks the kernel for the input route the sample would take and reads rp_filter for "all" and for
// the interface. The mode is the higher value, each unreadable one taken as 0: all=0 with the
// interface at 1 gives strict. Only a refused route returns a cause; an accepted or unknown route
// returns "".
std::string DoctorRun::ReversePath(const MacBytes &mac, const CapturedDatagram &d, std::vector<Finding> &out) {
    const std::string name = doctor_.NameOfIndex(d.ifindex);
    const InputRoute route = AskInputRoute(d.source, d.destination, d.ifindex);
    const auto all = ReversePathFilter("all");
    const auto own = ReversePathFilter(name);
    const auto valueText = [](const std::optional<int> &v) {
        return v ? std::to_string(*v) : std::string("?");
    };
    const int effective = std::max(all.value_or(0), own.value_or(0));
    const std::string mode = effective == 1 ? "strict" : effective == 2 ? "loose" : "off";
    Finding f;
    f.check = "reverse_path";
    f.data = {{"interface", name},
              {"devices", {MacString(mac)}},
              {"source", orvofmt::Ipv4Text(d.source)},
              {"destination", orvofmt::Ipv4Text(d.destination)}};
    if (all)
        f.data["rp_filter_all"] = *all;
    if (own)
        f.data["rp_filter_interface"] = *own;
    const std::string what = "the replies of " + MacString(mac) + " from " + orvofmt::Ipv4Text(d.source) + " to " +
                             orvofmt::Ipv4Text(d.destination) + " on " + name;
    const std::string values =
        "rp_filter: all=" + valueText(all) + ", " + name + "=" + valueText(own) + " (" + mode + ")";
    std::string cause;
    if (route.answer == InputRoute::Answer::Refused) {
        f.kind = "reverse_path_refused";
        f.verdict = Verdict::Problem;
        f.text = "the kernel refuses the input route of " + what + " (" + std::strerror(route.error) + ")";
        // Refused with a filter on blames the filter; refused with it off means there is no input
        // route at all.
        if (effective > 0) {
            f.text += ": the reverse-path filter drops them; " + values;
            f.fix = "give this machine a route to " + orvofmt::Ipv4Text(d.source) + " through " + name +
                    " (ip route add " + orvofmt::Ipv4Text(d.source) + " dev " + name +
                    "), or turn the filter off there (sysctl -w " + "net.ipv4.conf.all.rp_filter=0 net.ipv4.conf." +
                    name +
                    ".rp_filter=0; loose mode, 2, is enough when a default route exists), or move the device into " +
                    name + "'s subnet with orvo set-ip";
            cause = "reverse_path_filter";
        } else {
            f.text += "; " + values;
            f.fix = "give the device an address this machine accepts on " + name + " (orvo set-ip)";
            cause = "input_route";
        }
    } else if (route.answer == InputRoute::Answer::Accepted) {
        f.kind = "reverse_path_accepted";
        f.text = "the kernel accepts the input route of " + what + ": not the reverse-path filter; " + values;
    } else {
        f.kind = "reverse_path_unknown";
        f.verdict = Verdict::Warning;
        f.text = "cannot ask the kernel about " + what + ": " + route.detail;
    }
    out.push_back(std::move(f));
    return cause;
}

// Findings go out in this order: other families, malformed replies, replies that reached the
// search, then the dropped replies followed by every reverse-path finding gathered for them. A
// device is lost when its good replies arrived but the search returned no record of it.
void DoctorRun::ReportInterface(int ifindex, const Arrivals &a, std::uint32_t magic) {
    const std::string name = doctor_.NameOfIndex(ifindex);
    for (const auto &[otherMagic, senders] : a.otherSenders) {
        const auto word = MagicText(otherMagic);
        const std::size_t count = a.otherCount.at(otherMagic);
        Finding f;
        f.check = "capture";
        f.kind = "other_family";
        f.verdict = Verdict::Warning;
        f.text = name + ": " + Plural(count, "reply", "replies") + " of another device family (magic " + word.data() +
                 ") from " + Join({senders.begin(), senders.end()}) + "; a search for " + MagicText(magic).data() +
                 " ignores them";
        f.fix = std::string("to find those devices: orvo doctor --magic ") + word.data();
        f.data = {{"interface", name}, {"magic", word.data()}, {"replies", count}};
        doctor_.report.Add(std::move(f));
    }
    if (a.malformed > 0) {
        Finding f;
        f.check = "capture";
        f.kind = "malformed_replies";
        f.verdict = Verdict::Warning;
        f.text = name + ": " + Plural(a.malformed, "malformed reply", "malformed replies") +
                 " of the searched family; the search ignores them";
        f.fix = "a device sends replies that cannot be read: its firmware needs a fix";
        f.data = {{"interface", name}, {"replies", a.malformed}};
        doctor_.report.Add(std::move(f));
    }
    std::vector<std::string> lost, reached;
    std::size_t lostReplies = 0, reachedReplies = 0;
    std::vector<MacBytes> lostMacs;
    for (const auto &[mac, count] : a.good) {
        if (found_.count(mac) == 0) {
            lost.push_back(MacString(mac));
            lostMacs.push_back(mac);
            lostReplies += count;
        } else {
            reached.push_back(MacString(mac));
            reachedReplies += count;
        }
    }
    if (!reached.empty()) {
        Finding f;
        f.check = "capture";
        f.kind = "replies_reached";
        f.text = name + ": " + Plural(reachedReplies, "reply", "replies") + " from " +
                 Plural(reached.size(), "device", "devices") + " arrived and reached the search";
        f.data = {{"interface", name}, {"devices", reached}, {"replies", reachedReplies}};
        doctor_.report.Add(std::move(f));
    }
    if (lost.empty())
        return;

    // Why they were dropped: the kernel's routing (reverse-path filter), a
    // socket that overflowed, or else the firewall.
    std::string cause;
    std::vector<Finding> routes;
    // Every lost device gets its own reverse-path finding, but the first non-empty cause, in
    // hardware-address order, names the cause of the whole group.
    for (const MacBytes &mac : lostMacs) {
        const std::string routeCause = ReversePath(mac, a.sample.at(mac), routes);
        if (cause.empty())
            cause = routeCause;
    }
    droppedAny_ = true;
    // Receive-buffer drops are summed over the search's sockets bound to this interface's address.
    std::uint64_t overflow = 0;
    for (const auto &[inode, socket] : sockets_)
        if (const DoctorInterface *i = doctor_.InterfaceWithAddress(socket.address);
            i != nullptr && i->index == ifindex)
            overflow += socket.drops;
    Finding f;
    f.check = "capture";
    f.kind = "replies_dropped";
    f.verdict = Verdict::Problem;
    std::string causeText, rule;
    // The cause is chosen in this order: a refused route first, then socket overflow, and the
    // firewall only when neither shows.
    if (cause == "reverse_path_filter") {
        causeText = "the reverse-path filter (see reverse_path)";
        f.fix = "see reverse_path";
    } else if (cause == "input_route") {
        causeText = "the kernel has no input route for them (see reverse_path)";
        f.fix = "see reverse_path";
    } else if (overflow > 0) {
        cause = "socket_buffer";
        causeText = "the search's socket dropped " + Plural(overflow, "datagram", "datagrams") +
                    ": its receive buffer was full";
        f.fix = "raise net.core.rmem_default (sysctl -w net.core.rmem_default=4194304)";
    } else {
        // The firewall is judged on the sample of the first lost device only.
        const CapturedDatagram &d = a.sample.at(lostMacs.front());
        ArrivedDatagram arrived{name, ifindex, d.source, d.destination, d.sourcePort, d.destinationPort};
        const FirewallCause firewall = JudgeFirewall(arrived, ruleset_, rulesetWhy_, rulesetRead_);
        cause = firewall.cause;
        causeText = firewall.text;
        rule = firewall.rule;
        f.fix = "let UDP in from the devices' port " + std::to_string(kDevicePort) +
                " to this machine's ephemeral ports" + EphemeralPorts() + ", and the group 224.0.5.128 port " +
                std::to_string(kDevicePort) + " out; with nftables: nft add rule inet filter input iifname \"" + name +
                "\" udp sport " + std::to_string(kDevicePort) + " accept";
    }
    f.text = name + ": " + Plural(lostReplies, "reply", "replies") + " from " +
             Plural(lost.size(), "device", "devices") + " (" + Join(lost) + ") arrived from UDP port " +
             std::to_string(kDevicePort) + " for the search, which got none of them: dropped on this machine by " +
             causeText;
    Json perDevice = Json::object();
    for (const MacBytes &mac : lostMacs)
        perDevice[MacString(mac)] = a.good.at(mac);
    f.data = {{"interface", name},
              {"devices", lost},
              {"replies", lostReplies},
              {"replies_per_device", perDevice},
              {"cause", cause}};
    if (!rule.empty())
        f.data["rule"] = rule;
    doctor_.report.Add(std::move(f));
    for (Finding &route : routes)
        doctor_.report.Add(std::move(route));
}

// Interfaces are named by their local address when that address matches no listed interface. The
// fix for nothing_answered depends on droppedAny_, then on whether the capture ran.
void DoctorRun::ReportDevices() {
    DoctorReport &report = doctor_.report;
    // Per interface: how many answered.
    std::map<std::string, std::set<std::string>> perInterface;
    for (const auto &[mac, list] : found_)
        for (const DeviceRecord *r : list) {
            const DoctorInterface *i = doctor_.InterfaceWithAddress(r->localAddress);
            perInterface[i != nullptr ? i->name : orvofmt::Ipv4Text(r->localAddress)].insert(MacString(mac));
        }
    if (found_.empty()) {
        Finding f;
        f.check = "devices";
        f.kind = "nothing_answered";
        f.verdict = Verdict::Problem;
        f.text = "no device of the family answered the search";
        if (droppedAny_)
            f.fix = "replies arrived but were dropped on this machine: see capture";
        else if (doctor_.capturing)
            f.fix =
                "no reply of the family arrived on this machine either: check that the devices are powered and "
                "on a network of this machine, and their family (--guid, --magic)";
        else
            f.fix = "sudo orvo doctor tells whether replies arrive and are dropped on this machine";
        report.Add(std::move(f));
    }
    for (const auto &[name, macs] : perInterface) {
        Finding f;
        f.check = "devices";
        f.kind = "answered";
        f.text = name + ": " + Plural(macs.size(), "device", "devices") + " answered";
        f.data = {{"interface", name}, {"devices", std::vector<std::string>(macs.begin(), macs.end())}};
        report.Add(std::move(f));
    }
    std::map<std::uint32_t, std::set<std::string>> byAddress;
    for (const auto &[mac, list] : found_) {
        // The address checks use the device's first record; the subnet check below looks at every
        // record.
        const DeviceRecord &r = *list.front();
        const std::string macText = MacString(mac);
        // An address of 0 counts as none, even with the valid flag set.
        const bool hasAddress = orvofmt::HasField(r, VALID_IP_ADDRESS) && r.ipAddress != 0;
        if (!hasAddress) {
            Finding f;
            f.check = "devices";
            f.kind = "no_address";
            f.verdict = Verdict::Warning;
            f.text = macText + " reports no IPv4 address";
            f.fix = "give it one: orvo set-ip " + macText + " --ip ADDRESS --mask MASK, or orvo set-dhcp " + macText +
                    " on";
            f.data = {{"devices", {macText}}};
            report.Add(std::move(f));
            continue;
        }
        byAddress[r.ipAddress].insert(macText);
        // A device reporting one of this machine's own addresses is a problem, in addition to the
        // subnet check.
        if (const DoctorInterface *own = doctor_.InterfaceWithAddress(r.ipAddress)) {
            Finding f;
            f.check = "devices";
            f.kind = "local_address";
            f.verdict = Verdict::Problem;
            f.text = macText + " reports " + orvofmt::Ipv4Text(r.ipAddress) + ", an address of this machine (" +
                     own->name + ")";
            f.fix = "move the device to a free address: orvo set-ip " + macText + " --ip ADDRESS";
            f.data = {{"devices", {macText}}, {"address", orvofmt::Ipv4Text(r.ipAddress)}, {"interface", own->name}};
            report.Add(std::move(f));
        }
        // Records answered through a local address that no listed interface holds are skipped.
        for (const DeviceRecord *each : list) {
            const DoctorInterface *i = doctor_.InterfaceWithAddress(each->localAddress);
            if (i == nullptr || i->InSubnet(each->ipAddress))
                continue;
            Finding f;
            f.check = "devices";
            f.kind = "outside_subnet";
            f.verdict = Verdict::Warning;
            f.text = macText + " reports " + orvofmt::Ipv4Text(each->ipAddress) + ", outside the subnet " +
                     InterfaceSubnetText(*i) + " of " + i->name + " where it answered: reachable by discovery only";
            f.fix = "orvo set-ip " + macText + " --ip ADDRESS (an address in " + InterfaceSubnetText(*i) + ")";
            f.data = {{"devices", {macText}}, {"address", orvofmt::Ipv4Text(each->ipAddress)}, {"interface", i->name}};
            report.Add(std::move(f));
        }
    }
    // byAddress holds sets of hardware addresses, so a shared address needs two different devices,
    // not one device heard twice.
    for (const auto &[address, macs] : byAddress) {
        if (macs.size() < 2)
            continue;
        Finding f;
        f.check = "devices";
        f.kind = "shared_address";
        f.verdict = Verdict::Problem;
        f.text = Plural(macs.size(), "device", "devices") + " report the address " + orvofmt::Ipv4Text(address) + ": " +
                 Join({macs.begin(), macs.end()});
        f.fix = "give each its own address: orvo set-ip MAC --ip ADDRESS";
        f.data = {{"devices", std::vector<std::string>(macs.begin(), macs.end())},
                  {"address", orvofmt::Ipv4Text(address)}};
        report.Add(std::move(f));
    }
}

// Lists the interfaces, opens the capture, reports privileges, searches while the watcher runs,
// drains late results, then reports interfaces, arrivals and devices. Every path that reaches the
// search leaves through one of the findings' exit statuses or a Failure.
int RunDoctor(const GlobalOptions &global) {
    Session session(global);
    Doctor doctor;
    DoctorReport &report = doctor.report;
    auto listed = ListDoctorInterfaces();
    if (!listed)
        throw Failure(kExitLocal, std::string("cannot list the network interfaces: ") + std::strerror(errno));
    doctor.interfaces = std::move(*listed);

    // The capture: one packet socket on every interface the search may use.
    std::vector<int> indexes;
    // One index per usable interface, duplicates left out.
    for (const auto &i : doctor.interfaces)
        if (Doctor::Usable(i) && std::find(indexes.begin(), indexes.end(), i.index) == indexes.end())
            indexes.push_back(i.index);
    PacketCapture capture;
    std::string captureError;
    // No usable interface gives Ok without opening anything; that path ends at
    // ReportMissingInterface before the capture is used.
    const auto opened = indexes.empty() ? PacketCapture::Opened::Ok : capture.Open(indexes, captureError);
    // Only Failed stops the command; any other result that is not Ok goes on without the capture.
    if (opened == PacketCapture::Opened::Failed)
        throw Failure(kExitLocal, captureError);
    doctor.capturing = opened == PacketCapture::Opened::Ok;
    {
        Finding f;
        f.check = "privileges";
        if (doctor.capturing) {
            f.kind = "capture";
            f.text = "CAP_NET_RAW: the replies are watched as they arrive, below the search's sockets";
        } else {
            f.kind = "capture_skipped";
            f.verdict = Verdict::Warning;
            f.text = "without CAP_NET_RAW (" + captureError +
                     ") the doctor cannot watch the replies arrive; skipped: the capture of the replies, their "
                     "comparison with the search, the reverse-path check";
            f.fix = "sudo orvo doctor";
            report.Skipped("capture");
            report.Skipped("reverse_path");
        }
        report.Add(std::move(f));
    }

    // Without a usable interface no search runs, so ReportInterfaces gets no socket set.
    if (doctor.ReportMissingInterface()) {
        doctor.ReportInterfaces(nullptr);
        WriteOut(report.Text(global.format), global.format);
        return report.ExitStatus();
    }

    // The search, watched from below.
    SearchWatcher watcher(doctor.capturing ? &capture : nullptr, OwnSocketInodes());
    DeviceSearch search(session.Get());
    std::vector<DeviceRecord> records;
    // start and stop bracket the search; Analyse ignores arrivals outside this window.
    const auto start = SystemClock::now();
    const DeviceSearch::End end = search.Run(SearchTimes(global), [&records](const DeviceRecord &record) {
        records.push_back(record);
        return true;
    });
    const auto stop = SystemClock::now();
    // Throwing here leaves the watcher's destructor to join its thread.
    if (end == DeviceSearch::End::Interrupted) {
        search.Stop();
        throw Failure(kExitInterrupted, "interrupted");
    }
    // A reply that reached a socket before the end is read by the search
    // before it stops: wait until its sockets hold nothing, then one more
    // pass of the search, and take what it found meanwhile.
    const auto settleLimit = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < settleLimit) {
        const auto sockets = watcher.Sockets();
        if (std::all_of(sockets.begin(), sockets.end(), [](const auto &s) { return s.second.receiveQueue == 0; }))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Results are taken in batches of 256 until the call returns 0 or less; duplicates of earlier
    // records are merged in Analyse.
    std::vector<DeviceRecord> buffer(256);
    for (;;) {
        const std::int32_t taken =
            OrvoGetSearchResults(session.Get(), buffer.data(), static_cast<std::uint32_t>(buffer.size()));
        if (taken <= 0)
            break;
        records.insert(records.end(), buffer.begin(), buffer.begin() + taken);
    }
    // Finish comes before Stop so the watcher's last look sees the search's sockets still open.
    watcher.Finish();
    search.Stop();

    const auto sockets = watcher.Sockets();
    std::set<std::uint32_t> searched;
    for (const auto &[inode, socket] : sockets)
        searched.insert(socket.address);
    // answeredOn counts every local address that got a record, late ones included, for the
    // multicast verdicts.
    for (const DeviceRecord &record : records)
        doctor.answeredOn.insert(record.localAddress);
    doctor.ReportInterfaces(watcher.SocketsReadable() ? &searched : nullptr);
    DoctorRun run(global, doctor);
    run.Analyse(watcher.Datagrams(), sockets, records, start, stop);
    WriteOut(report.Text(global.format), global.format);
    return report.ExitStatus();
}

}  // namespace

Command AddDoctorCommand(CLI::App &app) {
    auto *command = app.add_subcommand(
        "doctor", "Say why no device (or too few) answers: interfaces, replies dropped on this machine, devices");
    // Shown before the footer every command gets.
    command->footer([] {
        return std::string(
            "One search runs; a packet socket per interface (CAP_NET_RAW: sudo orvo doctor) watches the replies\n"
            "arrive. --format table or json only.\n"
            "doctor's exit status: 0 no problem (warnings allowed), 1 a problem, 2 usage, 4 the checks could not\n"
            "run.\n");
    });
    // The third element limits this command to the table and JSON formats, as the footer says.
    return {command, [](const GlobalOptions &global) { return RunDoctor(global); }, {Format::Table, Format::Json}};
}

}  // namespace orvocli
