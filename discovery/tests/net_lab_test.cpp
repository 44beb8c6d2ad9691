// Self-test of the network lab and the device simulator, with hand-built
// datagrams on plain sockets: the other network tests build on both.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "digest.h"
#include "lab.h"
#include "wire.h"

namespace {

using wire::Bytes;
using wire::Concat;
using wire::Text;

// Builds bytes from hex text: spaces are dropped, then each pair of digits becomes one byte. For
// example, "0a4d 01" gives 0x0a, 0x4d, 0x01. A trailing odd digit is ignored, and a non-hex pair
// makes std::stoul throw.
Bytes Hex(const std::string &text) {
    Bytes bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ')
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Header "RENX", type, payload length, then the payload.
Bytes Message(uint16_t type, const Bytes &payload) {
    return wire::Message(wire::Magic("RENX"), type, payload);
}

// Follows the target address in every discovery request and the digest in every digest command.
// Tests compare it byte for byte and never parse it.
const Bytes kVersionAndGuid = Hex("14020200 1510 BF6DB409C83D44A3A36D21797D2F73F9");

// Type 1 request: the six-byte target, then kVersionAndGuid. The simulators answer kBroadcast and
// their own MAC, and stay silent for any other address.
Bytes DiscoveryRequest(const Bytes &target) {
    return Message(1, Concat({target, kVersionAndGuid}));
}

const Bytes kBroadcast = Hex("ffffffffffff");

// A wait for a datagram ends when the datagram comes; this bound only turns a
// hang into a failure.
constexpr int kHangGuardMs = 60000;

// Elements of a reply, in order.
std::vector<std::pair<uint8_t, Bytes>> Elements(const Bytes &datagram) {
    std::vector<std::pair<uint8_t, Bytes>> elements;
    // Skips the eight-byte header (four magic bytes, two of type, two of payload length, as
    // Message builds it). Each element is a type byte, a length byte and that many value bytes.
    // The loop stops once fewer than two bytes remain.
    for (size_t at = 8; at + 2 <= datagram.size();) {
        size_t length = datagram[at + 1];
        elements.emplace_back(datagram[at],
                              Bytes(datagram.begin() + static_cast<long>(at) + 2,
                                    datagram.begin() + static_cast<long>(std::min(at + 2 + length, datagram.size()))));
        at += 2 + length;
    }
    return elements;
}

// Returns the first element of that type, or empty if none. An element present with length zero
// also gives empty, so the omission checks cannot tell the two apart.
Bytes Element(const Bytes &datagram, uint8_t type) {
    for (auto &[t, value] : Elements(datagram))
        if (t == type)
            return value;
    return {};
}

// A request socket as the library makes one: bound to a client address,
// multicast leaving through that interface with TTL 64.
class Client {
public:
    explicit Client(const std::string &localAddress) {
        // Runs before the socket exists, so no socket is opened outside the lab. There it records
        // a failure and throws LabError, as the guard test shows.
        labtest::RequireLab();
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        EXPECT_GE(fd_, 0);
        // The port stays zero, so the kernel picks one at bind; Port() reads it back.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, localAddress.c_str(), &local.sin_addr);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&local), sizeof local), 0) << std::strerror(errno);
        // Multicast leaves through the interface that owns localAddress, which is what confines a
        // request to one link of the lab.
        EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr), 0);
        int ttl = 64, buffer = 4 << 20;
        EXPECT_EQ(setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl), 0);
        // A larger receive buffer lets bursts of replies queue while the test reads them; the
        // result of this call is not checked.
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    ~Client() {
        if (fd_ >= 0)
            close(fd_);
    }

    void Send(const Bytes &datagram) {
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(2362);
        inet_pton(AF_INET, "224.0.5.128", &group.sin_addr);
        ASSERT_EQ(sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&group), sizeof group),
                  static_cast<ssize_t>(datagram.size()))
            << std::strerror(errno);
    }

    // One datagram, or nothing within timeoutMs. The default time only ends a
    // wait that would hang; a shorter one serves to show that nothing comes.
    std::optional<Bytes> Receive(int timeoutMs = kHangGuardMs, std::string *from = nullptr) {
        pollfd watch{fd_, POLLIN, 0};
        // poll returns 0 on timeout and -1 on error. Both give nullopt, as does a failing
        // recvfrom.
        if (poll(&watch, 1, timeoutMs) != 1)
            return std::nullopt;
        // 70000 bytes exceeds the largest UDP payload IPv4 can carry, so no datagram is cut short.
        // The buffer is then shrunk to the size received.
        Bytes buffer(70000);
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        ssize_t got =
            recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr *>(&sender), &senderLength);
        if (got < 0)
            return std::nullopt;
        // The sender's address is written only when a datagram was received.
        if (from) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
            *from = text;
        }
        buffer.resize(static_cast<size_t>(got));
        return buffer;
    }

    // Everything that arrives until nothing has come for idleMs.
    std::vector<Bytes> ReceiveAll(int idleMs) {
        std::vector<Bytes> all;
        // Each Receive waits idleMs afresh, so this returns only after idleMs with nothing
        // arriving.
        while (auto datagram = Receive(idleMs))
            all.push_back(std::move(*datagram));
        return all;
    }

    // The first datagram (however long it takes), then everything that
    // follows until nothing has come for idleMs.
    std::vector<Bytes> ReceiveBurst(int idleMs = 300) {
        std::vector<Bytes> all;
        // The first wait lasts up to kHangGuardMs. If nothing comes, the result is empty and the
        // idle phase is skipped. Tests that expect silence use ReceiveAll instead, which does not
        // wait that long.
        if (auto first = Receive()) {
            all.push_back(std::move(*first));
            for (Bytes &more : ReceiveAll(idleMs))
                all.push_back(std::move(more));
        }
        return all;
    }

    uint16_t Port() const {
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // The getsockname result is not checked.
        getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length);
        return ntohs(local.sin_port);
    }

private:
    int fd_ = -1;
};

bool NamespaceExists(const std::string &name) {
    bool found = false;
    // Lab namespaces appear as entries in /run/netns. Any entry starting with name followed by "-"
    // counts, e.g. the "-d2" device namespace. A missing directory gives false.
    if (DIR *dir = opendir("/run/netns")) {
        while (dirent *entry = readdir(dir)) {
            std::string entryName = entry->d_name;
            if (entryName.rfind(name + "-", 0) == 0)
                found = true;
        }
        closedir(dir);
    }
    return found;
}

// --- The guard --------------------------------------------------------------

TEST(LabGuard, RefusesTheNamespaceTheProgramStartedIn) {
    // This test has no fixture, so it runs in the namespace the program started in.
    std::string why;
    EXPECT_FALSE(labtest::InLab(&why));
    EXPECT_NE(why.find("namespace"), std::string::npos) << why;
    // EXPECT_NONFATAL_FAILURE's statement may not refer to local non-static variables, so the flag
    // is static.
    static bool threw = false;
    EXPECT_NONFATAL_FAILURE(
        {
            try {
                labtest::RequireLab();
            } catch (const labtest::LabError &) {
                threw = true;
            }
        },
        "refusing to open sockets outside the network lab");
    // RequireLab must both record the failure and throw.
    EXPECT_TRUE(threw) << "the caller must not go on to open sockets";
}

class LabTest : public testing::Test {
protected:
    // Each LabTest body gets a fresh two-link lab, built before the body and torn down after it.
    // The body runs inside that lab, as the first fixture test checks.
    labtest::Lab lab_{2};
};

TEST_F(LabTest, GuardPassesInsideTheLabAndOnThreadsStartedThere) {
    std::string why;
    EXPECT_TRUE(labtest::InLab(&why)) << why;
    bool onThread = false;
    // A thread started here begins in its creator's network namespace, so it inherits the lab.
    std::thread([&] { onThread = labtest::InLab(); }).join();
    EXPECT_TRUE(onThread);
}

TEST_F(LabTest, GuardFailsOnAThreadBackInTheOriginalNamespace) {
    bool inLab = true;
    std::string why;
    std::thread([&] {
        // setns moves only this thread. If it fails, ASSERT leaves the lambda with inLab still
        // true, so the check below fails as well.
        ASSERT_EQ(setns(lab_.OriginalNamespaceFd(), CLONE_NEWNET), 0) << std::strerror(errno);
        inLab = labtest::InLab(&why);
    }).join();
    EXPECT_FALSE(inLab);
    EXPECT_FALSE(why.empty());
}

TEST_F(LabTest, ClientNamespaceHasOneAddressPerLink) {
    std::map<std::string, std::string> addresses;
    ifaddrs *list = nullptr;
    ASSERT_EQ(getifaddrs(&list), 0);
    // Loopback and non-IPv4 entries are skipped. The map is keyed by interface name, so the
    // comparison fixes both the names and the addresses.
    for (ifaddrs *entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(entry->ifa_addr)->sin_addr, text, sizeof text);
        addresses[entry->ifa_name] = text;
        EXPECT_TRUE(entry->ifa_flags & IFF_UP) << entry->ifa_name;
    }
    freeifaddrs(list);
    std::map<std::string, std::string> expected{{"c1", "10.77.1.1"}, {"c2", "10.77.2.1"}};
    EXPECT_EQ(addresses, expected);
    in_addr address{};
    inet_pton(AF_INET, "10.77.2.1", &address);
    // ClientAddress and DeviceAddress return network byte order, matching the s_addr that
    // inet_pton fills.
    EXPECT_EQ(labtest::Lab::ClientAddress(2), address.s_addr);
    inet_pton(AF_INET, "10.77.1.2", &address);
    EXPECT_EQ(labtest::Lab::DeviceAddress(1), address.s_addr);
    EXPECT_EQ(labtest::Lab::ClientAddressText(1), "10.77.1.1");
    EXPECT_EQ(labtest::Lab::DeviceAddressText(2), "10.77.2.2");
    EXPECT_EQ(lab_.DeviceNamespace(2), lab_.Name() + "-d2");
}

TEST(LabLifetime, TeardownLeavesNoNamespaceAndNoSimulator) {
    std::string name;
    pid_t simulator = -1;
    {
        labtest::Lab lab(2);
        name = lab.Name();
        EXPECT_TRUE(NamespaceExists(name));
        simulator = lab.StartSimulator(2).Pid();
        ASSERT_GT(simulator, 0);
    }
    EXPECT_FALSE(NamespaceExists(name));
    // Signal 0 only probes whether the process exists. A zombie still passes that probe, so a
    // nonzero result means the simulator was stopped and reaped.
    EXPECT_NE(kill(simulator, 0), 0);
    std::string why;
    // The lab had moved this thread into its namespace, and teardown must move it back.
    EXPECT_FALSE(labtest::InLab(&why)) << "the thread should be back where it started";
}

// --- Discovery --------------------------------------------------------------

TEST_F(LabTest, DiscoveryRequestOnEachLinkReachesOnlyThatLinksDevice) {
    labtest::Simulator &first = lab_.StartSimulator(1, {"--mac", "02:00:00:00:01:01"});
    labtest::Simulator &second = lab_.StartSimulator(2, {"--mac", "02:00:00:00:02:01"});
    // Each link gets its own client, bound to that link's client address.
    for (int link : {1, 2}) {
        Client client(labtest::Lab::ClientAddressText(link));
        client.Send(DiscoveryRequest(kBroadcast));
        std::string from;
        std::optional<Bytes> reply = client.Receive(kHangGuardMs, &from);
        ASSERT_TRUE(reply) << "no reply on link " << link;
        EXPECT_EQ(from, labtest::Lab::DeviceAddressText(link));
        // Worked example: for link 2 this is "020000000" + "2" + "01", i.e. 02:00:00:00:02:01, the
        // MAC given to the second simulator.
        EXPECT_EQ(Element(*reply, 1), Hex("020000000" + std::to_string(link) + "01"));
        EXPECT_EQ(Element(*reply, 2), Hex(link == 1 ? "0a4d0102" : "0a4d0202"));
    }
    // Each device logged exactly one request, its own link's, which shows the requests stayed on
    // their links.
    auto firstLog = first.WaitForRequests(1);
    auto secondLog = second.WaitForRequests(1);
    ASSERT_EQ(firstLog.size(), 1u);
    ASSERT_EQ(secondLog.size(), 1u);
    EXPECT_EQ(firstLog[0].interface, "d1");
    EXPECT_EQ(firstLog[0].senderAddress, "10.77.1.1");
    EXPECT_EQ(firstLog[0].bytes, DiscoveryRequest(kBroadcast));
    EXPECT_EQ(secondLog[0].senderAddress, "10.77.2.1");
}

TEST_F(LabTest, ReplyIsByteExactAndQueriesNameTheDevice) {
    lab_.StartSimulator(1, {"--mac", "02:11:22:33:44:55", "--ip", "10.77.1.50", "--mask", "255.255.0.0", "--gateway",
                            "10.77.1.254", "--dhcp", "1", "--product", "Test Cam", "--challenge",
                            "000102030405060708090a0b0c0d", "--version", "0x0201", "--element", "24:abcd"});
    // A type 2 reply with payload length 0x51, then each element as type, length, value, in a
    // fixed order. The extra element from --element comes last.
    const Bytes expected =
        Hex("52454e58 0002 0051"
            "0106 021122334455"
            "0204 0a4d0132"
            "0304 ffff0000"
            "0b04 0a4d01fe"
            "1001 01"
            "0d08 546573742043616d"
            "170e 000102030405060708090a0b0c0d"
            "1402 0201"
            "1510 bf6db409c83d44a3a36d21797d2f73f9"
            "1802 abcd");
    // 0x51 = 81 = 8+6+6+6+3+10+16+4+18+4, the element sizes counting each type and length byte.
    ASSERT_EQ(expected.size(), 8u + 0x51u);
    Client client(labtest::Lab::ClientAddressText(1));
    client.Send(DiscoveryRequest(kBroadcast));
    std::optional<Bytes> reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, expected);

    // A query for another address goes unanswered; the one for its own address
    // gets the same reply. The device handles requests in order, so the first
    // datagram back answers the second query.
    client.Send(DiscoveryRequest(Hex("021122334456")));
    client.Send(DiscoveryRequest(Hex("021122334455")));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, expected);
}

TEST_F(LabTest, ManyDevicesAnswerOneSearch) {
    // Asks for 1000 simulated devices whose MACs count up from the one given.
    lab_.StartSimulator(1, {"--count", "1000", "--mac", "02:00:00:00:f0:00"});
    Client client(labtest::Lab::ClientAddressText(1));
    client.Send(DiscoveryRequest(kBroadcast));
    std::set<Bytes> macs;
    // The burst ends after a full second with nothing arriving. The set drops duplicates, so its
    // size counts distinct MACs.
    for (const Bytes &reply : client.ReceiveBurst(1000))
        macs.insert(Element(reply, 1));
    EXPECT_EQ(macs.size(), 1000u);
    EXPECT_EQ(*macs.begin(), Hex("02000000f000"));
    // 0xf000 + 999 = 0xf3e7, the MAC of the thousandth device.
    EXPECT_EQ(*macs.rbegin(), Hex("02000000f3e7"));
}

// The misbehaviours other tests rely on, each checked on what arrives.
TEST_F(LabTest, MisbehavioursShapeTheReplies) {
    struct Case {
        const char *name;
        std::vector<std::string> args;
        std::function<void(const std::vector<Bytes> &)> check;
    };
    // The same bytes as the --raw-reply argument below; the device must send them unchanged.
    const Bytes raw = Hex("52454e58 0002 0008 0106 020000000001 ffff");
    const std::vector<Case> cases = {
        {"reply twice",
         {"--repeat", "2"},
         [](const std::vector<Bytes> &r) {
             // An ASSERT inside a check lambda returns only from that lambda.
             ASSERT_EQ(r.size(), 2u);
             EXPECT_EQ(r[0], r[1]);
         }},
        {"foreign magic",
         {"--reply-magic", "ZOKU"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(Bytes(r[0].begin(), r[0].begin() + 4), Text("ZOKU"));
         }},
        {"wrong type",
         {"--reply-type", "6"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             // Byte 5 is the low byte of the big-endian type field at bytes 4 and 5.
             EXPECT_EQ(r[0][5], 6);
         }},
        {"malformed element last",
         {"--malformed"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(Elements(r[0]).back(), (std::pair<uint8_t, Bytes>{2, Hex("0a4d000102")}));
         }},
        {"largest datagram",
         {"--size", "1456"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].size(), 1456u);
             // Bytes 6 and 7 hold the big-endian payload length: 1456 minus the 8-byte header
             // gives 1448.
             EXPECT_EQ((r[0][6] << 8) | r[0][7], 1448);
             EXPECT_EQ(Element(r[0], 1), Hex("020000000001"));
         }},
        {"oversized datagram",
         {"--size", "1457"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0].size(), 1457u);
         }},
        {"another device's address",
         {"--reply-mac", "02:99:99:99:99:99"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(Element(r[0], 1), Hex("029999999999"));
         }},
        {"left out elements",
         {"--omit", "1,21"},
         [](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_TRUE(Element(r[0], 1).empty());
             EXPECT_TRUE(Element(r[0], 21).empty());
             EXPECT_FALSE(Element(r[0], 2).empty());
         }},
        {"raw reply",
         {"--raw-reply", "52454e58 0002 0008 0106 020000000001 ffff"},
         [raw](const std::vector<Bytes> &r) {
             ASSERT_EQ(r.size(), 1u);
             EXPECT_EQ(r[0], raw);
         }},
        {"silent",
         {"--silent"},
         [](const std::vector<Bytes> &r) {
             EXPECT_TRUE(r.empty());
         }},
    };
    Client client(labtest::Lab::ClientAddressText(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh simulator with the same MAC plus its own options; one client is
        // reused across all cases.
        std::vector<std::string> args = {"--mac", "02:00:00:00:00:01"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        labtest::Simulator &device = lab_.StartSimulator(1, args);
        client.Send(DiscoveryRequest(kBroadcast));
        // Waits until the device has logged the request, so the replies checked below answer this
        // request.
        ASSERT_EQ(device.WaitForRequests(1).size(), 1u);
        // A silent device is read with ReceiveAll(300), because ReceiveBurst would wait the full
        // kHangGuardMs for a first datagram. The others use ReceiveBurst, whose 300 ms idle time
        // also collects the second copy when --repeat is 2.
        c.check(c.args[0] == "--silent" ? client.ReceiveAll(300) : client.ReceiveBurst());
        // Stop must report exit status 0 before the next case starts its own simulator.
        EXPECT_EQ(device.Stop(), 0) << "a clean exit on SIGTERM";
    }
}

TEST_F(LabTest, BroadcastOnlyDeviceIgnoresQueries) {
    lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--broadcast-only"});
    Client client(labtest::Lab::ClientAddressText(1));
    // A query for the device's own MAC, then a search. The burst must hold a single reply.
    client.Send(DiscoveryRequest(Hex("020000000001")));
    client.Send(DiscoveryRequest(kBroadcast));
    std::vector<Bytes> replies = client.ReceiveBurst();
    EXPECT_EQ(replies.size(), 1u) << "only the search is answered";
}

// --- Options ----------------------------------------------------------------

// Runs the simulator to its end in device namespace 1; returns its exit
// status and what it printed.
int RunSimulator(const labtest::Lab &lab, const std::string &arguments, std::string &output) {
    int status = -1;
    lab.RunInDevice(1, [&] {
        // The simulator path is single-quoted, but the arguments are not, so the shell splits them
        // into words. stderr is merged, so errors land in output.
        std::string command = "'" + labtest::SimulatorPath() + "' " + arguments + " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        // On failure, ASSERT leaves the lambda with status still -1. WIFEXITED rejects that value,
        // so -1 is returned.
        ASSERT_NE(pipe, nullptr);
        char chunk[512];
        size_t got;
        while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, got);
        status = pclose(pipe);
    });
    // pclose yields a wait status. A run that ends without a normal exit, e.g. by a signal, maps
    // to -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(LabTest, BadOptionsAreRefusedWithAReason) {
    const std::pair<const char *, const char *> cases[] = {
        {"--bogus", "unknown option '--bogus'"},
        {"--count 0", "--count '0'"},
        {"--mac 02:00", "a MAC is six hex bytes"},
        {"--challenge 0102", "a challenge is 14 hex bytes"},
        {"--dhcp 256", "0 to 255"},
        {"--product", "--product needs a value"},
        {"--silent=1", "takes no value"},
        {"--config /nonexistent/file", "cannot read option file"},
        {"--interface nosuch0", "interface nosuch0 is not up"},
        {"--size 20", "smaller than a reply"},
    };
    for (const auto &[arguments, reason] : cases) {
        SCOPED_TRACE(arguments);
        std::string output;
        // Each bad option must give a nonzero exit and its reason text, and must never print
        // "ready".
        EXPECT_NE(RunSimulator(lab_, arguments, output), 0);
        EXPECT_NE(output.find(reason), std::string::npos) << output;
        EXPECT_EQ(output.find("ready"), std::string::npos) << output;
    }
    std::string help;
    EXPECT_EQ(RunSimulator(lab_, "--help", help), 0);
    // rfind at position 0 equal to 0 means the help text starts with this line.
    EXPECT_EQ(help.rfind("Usage: orvo-simulator", 0), 0u) << help;
}

TEST_F(LabTest, OptionFileSetsTheDevice) {
    std::string path = lab_.Directory() + "/device.conf";
    FILE *file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The file mixes a "#" comment line, leading blanks and a run of spaces before a value. The
    // product value keeps its inner space.
    std::fputs("# two replies from a camera\nmac 02:00:00:00:00:07\n  product   Camera 2\nrepeat 2\n", file);
    std::fclose(file);
    lab_.StartSimulator(1, {"--config", path});
    Client client(labtest::Lab::ClientAddressText(1));
    client.Send(DiscoveryRequest(kBroadcast));
    std::vector<Bytes> replies = client.ReceiveBurst();
    // "repeat 2" from the file must give two replies.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(Element(replies[0], 1), Hex("020000000007"));
    EXPECT_EQ(Element(replies[0], 13), Text("Camera 2"));
}

// --- Commands ---------------------------------------------------------------

const Bytes kDeviceMac = Hex("020000000001");

// Each prefix is followed by the password length byte, then the secret.
Bytes RebootPayloadPrefix() {
    return kDeviceMac;
}
Bytes SetNetworkPayloadPrefix() {
    // Three four-byte values, which CommandsChangeWhatTheDeviceReports later finds in elements 2,
    // 3 and 11 of the reply, then the MAC.
    return Concat({Hex("0a4d0163 ffffff00 0a4d01fe"), kDeviceMac});
}
Bytes SetDhcpPayloadPrefix() {
    // After this command the device reports 01 in element 16, as the command test checks.
    return Concat({Hex("01"), kDeviceMac});
}

Bytes ClearCommand(uint16_t type, const Bytes &prefix, const std::string &password) {
    Bytes payload = prefix;
    // A single length byte, so a password over 255 bytes would wrap its length.
    payload.push_back(static_cast<uint8_t>(password.size()));
    Bytes secret = Text(password);
    payload.insert(payload.end(), secret.begin(), secret.end());
    return Message(type, payload);
}

Bytes DigestCommand(uint16_t type, const Bytes &prefix, const Bytes &challenge, const std::string &password) {
    Bytes payload = prefix;
    // In place of a password length, 16 announces the digest. The digest is computed over the
    // payload including this byte.
    payload.push_back(16);
    orvo::ChallengeRecord record{};
    record.challengeLength = 14;
    // Copies exactly 14 bytes, so the challenge must hold at least 14.
    std::memcpy(record.challenge, challenge.data(), 14);
    // The type is big-endian, e.g. 7 becomes {0x00, 0x07}.
    const uint8_t typeField[2] = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    uint8_t digest[16] = {};
    EXPECT_EQ(orvo::BuildCommandDigest(&record, password.c_str(), typeField, payload.data(),
                                       static_cast<int16_t>(payload.size()), digest),
              0);
    // The digest goes after the length byte, followed by kVersionAndGuid.
    payload.insert(payload.end(), digest, digest + 16);
    payload.insert(payload.end(), kVersionAndGuid.begin(), kVersionAndGuid.end());
    return Message(type, payload);
}

Bytes CommandReply(uint16_t type, uint8_t result, uint8_t code, const std::string &message) {
    // Element 1 carries the MAC, 10 the result, 17 the code and 9 the message. The message length
    // is one byte.
    return Message(type, Concat({Hex("0106"),
                                 kDeviceMac,
                                 Hex("0a01"),
                                 {result},
                                 Hex("1101"),
                                 {code},
                                 {9, static_cast<uint8_t>(message.size())},
                                 Text(message)}));
}

TEST_F(LabTest, ClearPasswordIsCheckedForEveryCommand) {
    // With --reboot-time 0, the reboot commands in the loop do not silence the device for the next
    // request. Refusals carry result 7, code 9 and "Wrong secret".
    labtest::Simulator &device =
        lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--password", "s3cret", "--refuse-result", "7",
                                "--refuse-code", "9", "--refuse-message", "Wrong secret", "--reboot-time", "0"});
    struct Case {
        uint16_t type;
        Bytes prefix;
    };
    const Case commands[] = {{5, RebootPayloadPrefix()}, {3, SetNetworkPayloadPrefix()}, {7, SetDhcpPayloadPrefix()}};
    Client client(labtest::Lab::ClientAddressText(1));
    // The device's log accumulates across every command, so the expected log size is the running
    // total sent.
    size_t sent = 0;
    for (const Case &c : commands) {
        SCOPED_TRACE(c.type);
        // Only the exact password passes: a changed case, empty, and an extra character are all
        // refused.
        for (const char *password : {"s3cret", "s3creT", "", "s3cret!"}) {
            SCOPED_TRACE(password);
            Bytes request = ClearCommand(c.type, c.prefix, password);
            client.Send(request);
            std::optional<Bytes> reply = client.Receive();
            ASSERT_TRUE(reply);
            bool right = std::string(password) == "s3cret";
            // Each command is answered with its own type plus 1.
            EXPECT_EQ(*reply, right ? CommandReply(static_cast<uint16_t>(c.type + 1), 0, 0, "Success")
                                    : CommandReply(static_cast<uint16_t>(c.type + 1), 7, 9, "Wrong secret"));
            auto log = device.WaitForRequests(++sent);
            ASSERT_EQ(log.size(), sent);
            EXPECT_EQ(log.back().bytes, request);
        }
    }
}

TEST_F(LabTest, DigestIsCheckedAgainstTheLastChallenge) {
    const Bytes challenge = Hex("000102030405060708090a0b0c0d");
    lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--password", "pw", "--challenge",
                            "000102030405060708090a0b0c0d", "--reboot-time", "0"});
    Client client(labtest::Lab::ClientAddressText(1));
    // A reboot by digest over the offered challenge. Reboot time 0 keeps the device answering
    // afterwards.
    client.Send(DigestCommand(5, RebootPayloadPrefix(), challenge, "pw"));
    std::optional<Bytes> reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, CommandReply(6, 0, 0, "Success"));

    const std::pair<Bytes, std::string> refused[] = {
        {Hex("000102030405060708090a0b0c0e"), "pw"},  // another challenge
        {challenge, "pW"},                            // another password
    };
    for (const auto &[otherChallenge, password] : refused) {
        client.Send(DigestCommand(7, SetDhcpPayloadPrefix(), otherChallenge, password));
        reply = client.Receive();
        ASSERT_TRUE(reply);
        // A wrong digest, from either cause, yields result 1, code 1 and "Invalid password", since
        // no refuse options were given.
        EXPECT_EQ(*reply, CommandReply(8, 1, 1, "Invalid password"));
    }
    // The password in clear is refused when a challenge was offered.
    client.Send(ClearCommand(5, RebootPayloadPrefix(), "pw"));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    // Element 10 holds the result, and 01 means refused.
    EXPECT_EQ(Element(*reply, 10), Hex("01"));
}

TEST_F(LabTest, RandomChallengeChangesWithEveryReply) {
    lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--password", "pw", "--challenge", "random"});
    Client client(labtest::Lab::ClientAddressText(1));
    // Each query for the device's own MAC gets a reply carrying a new 14-byte challenge in element
    // 23.
    client.Send(DiscoveryRequest(kDeviceMac));
    std::optional<Bytes> first = client.Receive();
    client.Send(DiscoveryRequest(kDeviceMac));
    std::optional<Bytes> second = client.Receive();
    ASSERT_TRUE(first && second);
    Bytes oldChallenge = Element(*first, 23), newChallenge = Element(*second, 23);
    ASSERT_EQ(newChallenge.size(), 14u);
    EXPECT_NE(oldChallenge, newChallenge);
    // A digest over the earlier challenge is refused; only the most recent challenge counts.
    client.Send(DigestCommand(7, SetDhcpPayloadPrefix(), oldChallenge, "pw"));
    std::optional<Bytes> reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Element(*reply, 10), Hex("01"));
    client.Send(DigestCommand(7, SetDhcpPayloadPrefix(), newChallenge, "pw"));
    reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Element(*reply, 10), Hex("00"));
}

TEST_F(LabTest, CommandsChangeWhatTheDeviceReports) {
    lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--dhcp", "1", "--reboot-time", "3000"});
    Client client(labtest::Lab::ClientAddressText(1));
    // A query that expects an answer waits for it; one during the reboot
    // waits a short while, far less than the reboot lasts.
    auto query = [&](int timeoutMs = kHangGuardMs) {
        // Asks the device for its own MAC and waits up to timeoutMs for the reply.
        client.Send(DiscoveryRequest(kDeviceMac));
        return client.Receive(timeoutMs);
    };
    // No --password was given, so the empty clear password is accepted.
    client.Send(ClearCommand(3, SetNetworkPayloadPrefix(), ""));
    ASSERT_TRUE(client.Receive());
    std::optional<Bytes> reply = query();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Element(*reply, 2), Hex("0a4d0163"));
    EXPECT_EQ(Element(*reply, 3), Hex("ffffff00"));
    EXPECT_EQ(Element(*reply, 11), Hex("0a4d01fe"));
    // After set-network, element 16 reads 00, although the device started with --dhcp 1.
    EXPECT_EQ(Element(*reply, 16), Hex("00"));

    client.Send(ClearCommand(7, SetDhcpPayloadPrefix(), ""));
    ASSERT_TRUE(client.Receive());
    reply = query();
    ASSERT_TRUE(reply);
    EXPECT_EQ(Element(*reply, 16), Hex("01"));

    // Silent while it reboots, then back.
    client.Send(ClearCommand(5, RebootPayloadPrefix(), ""));
    ASSERT_TRUE(client.Receive());
    // The first 300 ms query during the 3000 ms reboot must get nothing.
    EXPECT_FALSE(query(300));
    bool back = false;
    // Up to 60000 / 300 = 200 queries of 300 ms each, ending at the first reply.
    for (int attempt = 0; attempt < kHangGuardMs / 300 && !back; ++attempt)
        back = query(300).has_value();
    EXPECT_TRUE(back);
}

TEST_F(LabTest, IgnoringCommandsStillAnswersQueries) {
    lab_.StartSimulator(1, {"--mac", "02:00:00:00:00:01", "--ignore-commands"});
    Client client(labtest::Lab::ClientAddressText(1));
    // The device ignores this reboot command and sends nothing back for it.
    client.Send(ClearCommand(5, RebootPayloadPrefix(), ""));
    client.Send(DiscoveryRequest(kDeviceMac));
    std::optional<Bytes> reply = client.Receive();
    ASSERT_TRUE(reply);
    // Byte 5 is the low byte of the type, and 2 is the discovery reply type, as in the byte-exact
    // reply's header.
    EXPECT_EQ(reply->at(5), 2) << "the first datagram back answers the query";
}

// --- Device-side sockets ----------------------------------------------------

TEST_F(LabTest, DeviceSocketSendsToTheClient) {
    Client client(labtest::Lab::ClientAddressText(2));
    // This socket lives in link 2's device namespace, so it sends from the device's side.
    int device = lab_.OpenDeviceSocket(2);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The client's port was chosen by the kernel and is read back here.
    to.sin_port = htons(client.Port());
    to.sin_addr.s_addr = labtest::Lab::ClientAddress(2);
    // Only a header: type 2 with a payload length of zero.
    const Bytes crafted = Hex("52454e58 0002 0000");
    EXPECT_EQ(sendto(device, crafted.data(), crafted.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(crafted.size()));
    // Closing after sendto does not take back the datagram already sent.
    close(device);
    std::string from;
    std::optional<Bytes> got = client.Receive(kHangGuardMs, &from);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, crafted);
    // The datagram must come from link 2's device address.
    EXPECT_EQ(from, "10.77.2.2");
}

}  // namespace
