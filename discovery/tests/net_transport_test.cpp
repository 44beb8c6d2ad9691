// The transport on real links, inside the network lab: local addresses,
// socket sets, sending to the group, and the validated receive of one reply
// sent from a device namespace with hand-built datagrams.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <orvo/orvo.h>

#include "context.h"
#include "handle_fixture.h"
#include "lab.h"
#include "list.h"
#include "message.h"
#include "transport.h"
#include "wire.h"

namespace {

using namespace orvo;
using wire::Bytes;
using wire::Element;
using wire::operator+;

const Bytes DEVICE_MAC = {0x02, 0x4F, 0x0A, 0x4D, 0x01, 0x02};
const Bytes OTHER_MAC = {0x02, 0x4F, 0x0A, 0x4D, 0x01, 0x03};

// --- Failure injection ------------------------------------------------------

// The program's own bind() replaces the C library's: when armed, the calls
// whose numbers (from 1) are in the mask fail, and the descriptors of every
// armed call are kept.
struct BindFailure {
    void Arm(unsigned failing) {
        bound.clear();
        mask.store(failing);
    }
    void Disarm() { mask.store(0); }

    std::atomic<unsigned> mask{0};
    std::vector<int> bound;
};
BindFailure bindFailure;

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

}  // namespace

extern "C" int bind(int fd, const sockaddr *address, socklen_t length) {
    const unsigned mask = bindFailure.mask.load();
    if (mask != 0) {
        bindFailure.bound.push_back(fd);
        if (bindFailure.bound.size() <= 32 && (mask & (1u << (bindFailure.bound.size() - 1))) != 0) {
            errno = EADDRNOTAVAIL;
            return -1;
        }
    }
    return static_cast<int>(syscall(SYS_bind, fd, address, length));
}

namespace {

// --- Hand-built datagrams -------------------------------------------------

// Header (magic, type, payload length) followed by the elements.
Bytes Message(uint16_t type, const std::vector<Bytes> &elements, uint32_t magic = MAGIC_RENX) {
    Bytes payload;
    for (const Bytes &element : elements) {
        payload = payload + element;
    }
    return wire::Message(magic, type, payload);
}

Bytes Reply(uint16_t type = MSG_DISCOVERY_REPLY, const Bytes &mac = DEVICE_MAC) {
    return Message(type, {Element(TLV_MAC, mac), Element(TLV_IP_ADDRESS, {10, 77, 1, 2})});
}

// A reply padded with elements of an unknown type to exactly size bytes.
Bytes PaddedReply(size_t size) {
    Bytes datagram = Reply();
    while (datagram.size() < size) {
        const size_t room = size - datagram.size();
        // An element takes 2 to 257 bytes; never leave a single byte over.
        size_t take = room > 257 ? 257 : room;
        if (room - take == 1) {
            --take;
        }
        Bytes element = Element(200, Bytes(take - 2, 0x5A));
        datagram.insert(datagram.end(), element.begin(), element.end());
    }
    wire::SetPayloadLength(datagram);
    return datagram;
}

// A well-formed 1456-byte reply followed by extra bytes that its payload
// length does not cover: read cut to 1456 bytes, it would pass.
Bytes OversizedReply(size_t size) {
    Bytes datagram = PaddedReply(RECEIVE_BUFFER_SIZE);
    datagram.resize(size, 0x5A);
    return datagram;
}

std::string AddressText(uint32_t networkOrder) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr address{networkOrder};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

std::vector<std::string> AddressTexts(LockedList *list) {
    std::vector<std::string> texts;
    for (int32_t i = 0; i < ListCount(list); ++i) {
        texts.push_back(AddressText(static_cast<uint32_t>(ListItemAt(list, i))));
    }
    return texts;
}

int GetIntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

class TransportLab : public HandleTest {
protected:
    explicit TransportLab(int links = 3) : lab(links) {}

    // Runs an ip command in the client namespace.
    void Ip(const std::string &arguments) {
        const std::string command = "ip -n " + lab.ClientNamespace() + " " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    labtest::Lab lab;
};

TEST_F(TransportLab, LocalAddressesAreThoseOfInterfacesThatAreUpEachOnce) {
    LockedList addresses;
    ListInit(&addresses);
    EXPECT_EQ(EnumerateLocalAddresses(&addresses), 3);
    const std::vector<std::string> all = {"10.77.1.1", "10.77.2.1", "10.77.3.1"};
    EXPECT_EQ(AddressTexts(&addresses), all);           // loopback (up) is left out
    EXPECT_EQ(EnumerateLocalAddresses(&addresses), 3);  // emptied first, same order again
    EXPECT_EQ(AddressTexts(&addresses), all);

    Ip("link set c2 down");
    Ip("addr add 10.77.1.1/32 dev c3");  // the same address on a second interface
    Ip("addr add 10.77.3.9/24 dev c3");
    EXPECT_EQ(EnumerateLocalAddresses(&addresses), 3);
    const std::vector<std::string> changed = {"10.77.1.1", "10.77.3.1", "10.77.3.9"};
    EXPECT_EQ(AddressTexts(&addresses), changed);
    ListClear(&addresses);
    ListCloseLock(&addresses);
}

TEST_F(TransportLab, SocketSetHasOneConfiguredNonBlockingSocketPerAddressInOrder) {
    Socket *sockets = nullptr;
    ASSERT_EQ(OpenSocketSet(context, &sockets), 3);
    ASSERT_NE(sockets, nullptr);
    int defaultBuffer = 0;
    std::ifstream("/proc/sys/net/core/rmem_default") >> defaultBuffer;
    for (int link = 1; link <= 3; ++link) {
        const Socket s = sockets[link - 1];
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr *>(&own), &length), 0);
        EXPECT_EQ(own.sin_addr.s_addr, labtest::Lab::ClientAddress(link));
        EXPECT_NE(own.sin_port, 0);
        EXPECT_EQ(GetIntOption(s, SOL_SOCKET, SO_TYPE), SOCK_DGRAM);
        EXPECT_EQ(GetIntOption(s, IPPROTO_IP, IP_MULTICAST_TTL), 64);
        in_addr multicastInterface{};
        length = sizeof multicastInterface;
        ASSERT_EQ(getsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &multicastInterface, &length), 0);
        EXPECT_EQ(multicastInterface.s_addr, labtest::Lab::ClientAddress(link));
        EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_GT(GetIntOption(s, SOL_SOCKET, SO_RCVBUF), defaultBuffer);  // enlarged
    }
    CloseSocketSet(sockets, 3);
}

// Takes the network administration privilege out of the calling thread's
// effective set for the scope (it stays permitted, so it comes back).
class WithoutNetAdmin {
public:
    WithoutNetAdmin() {
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        ok_ = syscall(SYS_capget, &header_, saved_) == 0;
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_NET_ADMIN);
        ok_ = ok_ && syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutNetAdmin() { syscall(SYS_capset, &header_, saved_); }
    WithoutNetAdmin(const WithoutNetAdmin &) = delete;
    WithoutNetAdmin &operator=(const WithoutNetAdmin &) = delete;
    bool Ok() const { return ok_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

// The receive buffer asked for is granted past the system's maximum with the
// privilege, capped at that maximum without it; 0 keeps the default. (The
// system reports twice the size it was given, its bookkeeping included.)
TEST_F(TransportLab, ReceiveBufferPassesTheSystemMaximumOnlyWithPrivilege) {
    int maximum = 0;
    int platformDefault = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> maximum;
    std::ifstream("/proc/sys/net/core/rmem_default") >> platformDefault;
    ASSERT_GT(maximum, 0);
    const int32_t asked = maximum + (1 << 20);
    auto grantedFor = [&](int32_t bytes) {
        requestSocketReceiveBuffer.store(bytes);
        const Socket s = OpenRequestSocket(context, labtest::Lab::ClientAddress(1));
        EXPECT_NE(s, INVALID_SOCKET);
        const int granted = s == INVALID_SOCKET ? -1 : GetIntOption(s, SOL_SOCKET, SO_RCVBUF);
        close(s);
        return granted;
    };
    EXPECT_EQ(grantedFor(asked), 2 * asked);
    {
        WithoutNetAdmin unprivileged;
        ASSERT_TRUE(unprivileged.Ok());
        EXPECT_EQ(grantedFor(asked), 2 * maximum);
        EXPECT_EQ(grantedFor(4096), 2 * 4096);
    }
    EXPECT_EQ(grantedFor(0), platformDefault);
    requestSocketReceiveBuffer.store(DEFAULT_REQUEST_RECEIVE_BUFFER);
}

// An address whose socket cannot be bound (it vanished after the listing)
// is left out; the set holds the others in order and fails only when none
// opened.
TEST_F(TransportLab, SocketSetLeavesOutAddressesWhoseSocketCannotOpen) {
    const struct {
        unsigned failing;  // bit k: the bind of address k + 1 fails
        std::vector<int> links;
    } cases[] = {
        {0b001, {2, 3}}, {0b010, {1, 3}}, {0b100, {1, 2}}, {0b101, {2}}, {0b111, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("failing binds " + std::to_string(c.failing));
        bindFailure.Arm(c.failing);
        Socket sentinel[1] = {INVALID_SOCKET};
        Socket *out = sentinel;
        const int32_t count = OpenSocketSet(context, &out);
        bindFailure.Disarm();
        ASSERT_EQ(count, static_cast<int32_t>(c.links.size()));
        ASSERT_EQ(bindFailure.bound.size(), 3u);
        if (!c.links.empty()) {
            for (size_t i = 0; i < c.links.size(); ++i) {
                sockaddr_in own{};
                socklen_t length = sizeof own;
                ASSERT_EQ(getsockname(out[i], reinterpret_cast<sockaddr *>(&own), &length), 0);
                EXPECT_EQ(own.sin_addr.s_addr, labtest::Lab::ClientAddress(c.links[i]));
            }
            CloseSocketSet(out, count);
        } else {
            EXPECT_EQ(out, sentinel);  // untouched; the leak checker sees the array go
        }
        // A failed socket's number may be taken again by the next one: once
        // the set is closed, none of them may be open.
        for (const int fd : bindFailure.bound) {
            EXPECT_FALSE(IsOpen(fd)) << "socket " << fd << " was left open";
        }
    }
}

// A socket that cannot send (here: not a socket at all) is closed and taken
// out; the senders move up, and the freed entries at the end are invalid.
TEST_F(TransportLab, KeepSendersTakesOutEverySocketThatCannotSend) {
    std::vector<labtest::Simulator *> devices;
    for (int link = 1; link <= 3; ++link) {
        devices.push_back(&lab.StartSimulator(link, {"--silent"}));
    }
    Socket *sockets = nullptr;
    ASSERT_EQ(OpenSocketSet(context, &sockets), 3);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const Socket second = sockets[1];
    const Socket third = sockets[2];
    close(sockets[0]);
    sockets[0] = pipeEnds[0];
    sockets[1] = INVALID_SOCKET;
    sockets[2] = third;
    const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 3, data, sizeof data), 1);
    EXPECT_EQ(sockets[0], third);
    EXPECT_EQ(sockets[1], INVALID_SOCKET);
    EXPECT_EQ(sockets[2], INVALID_SOCKET);
    EXPECT_FALSE(IsOpen(pipeEnds[0]));
    EXPECT_EQ(devices[2]->WaitForRequests(1).size(), 1u);
    EXPECT_EQ(devices[2]->Requests().back().bytes, Bytes(data, data + sizeof data));

    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 0, data, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 1, data, 0), 0);
    EXPECT_EQ(SendToGroupKeepSenders(nullptr, sockets, 1, data, sizeof data), 0);
    EXPECT_EQ(sockets[0], third);  // untouched by the refused calls
    CloseSocketSet(sockets, 3);
    close(second);
    close(pipeEnds[1]);
}

// The discovery request goes out on every socket of the set, from that
// socket's address and port; an entry without a socket is passed over.
TEST_F(TransportLab, KeepSendersSendsOnEverySocketOfTheSet) {
    std::vector<labtest::Simulator *> devices;
    for (int link = 1; link <= 3; ++link) {
        devices.push_back(&lab.StartSimulator(link, {"--silent"}));
    }
    Socket *sockets = nullptr;
    ASSERT_EQ(OpenSocketSet(context, &sockets), 3);

    uint8_t request[DISCOVERY_REQUEST_SIZE];
    ASSERT_EQ(BuildDiscoveryRequest(context, BROADCAST_MAC, request), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 3, request, sizeof request), 3);
    for (int link = 1; link <= 3; ++link) {
        const auto got = devices[static_cast<size_t>(link - 1)]->WaitForRequests(1);
        ASSERT_EQ(got.size(), 1u) << "link " << link;
        EXPECT_EQ(got[0].bytes, Bytes(request, request + sizeof request));
        EXPECT_EQ(got[0].senderAddress, labtest::Lab::ClientAddressText(link));
        sockaddr_in own{};
        socklen_t length = sizeof own;
        getsockname(sockets[link - 1], reinterpret_cast<sockaddr *>(&own), &length);
        EXPECT_EQ(got[0].senderPort, ntohs(own.sin_port));
    }

    // One entry of three holds no socket: the other two have sent.
    const Socket saved = sockets[1];
    const Socket third = sockets[2];
    sockets[1] = INVALID_SOCKET;
    const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 3, data, sizeof data), 2);
    EXPECT_EQ(sockets[1], third);
    EXPECT_EQ(sockets[2], INVALID_SOCKET);
    EXPECT_EQ(devices[0]->WaitForRequests(2).size(), 2u);
    EXPECT_EQ(devices[2]->WaitForRequests(2).size(), 2u);
    EXPECT_EQ(devices[0]->Requests().back().bytes, Bytes(data, data + sizeof data));
    EXPECT_EQ(devices[1]->WaitForRequests(2, 300).size(), 1u);

    // Nothing at all for a zero count or length.
    sockets[2] = saved;
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 0, data, sizeof data), 0);
    EXPECT_EQ(SendToGroupKeepSenders(context, sockets, 3, data, 0), 0);
    EXPECT_EQ(devices[1]->WaitForRequests(2, 300).size(), 1u);
    CloseSocketSet(sockets, 3);
}

class ReceiveLab : public TransportLab {
protected:
    ReceiveLab() : TransportLab(1) {}

    void SetUp() override {
        TransportLab::SetUp();
        socket = OpenRequestSocket(context, labtest::Lab::ClientAddress(1));
        ASSERT_NE(socket, INVALID_SOCKET);
        sockaddr_in own{};
        socklen_t length = sizeof own;
        ASSERT_EQ(getsockname(socket, reinterpret_cast<sockaddr *>(&own), &length), 0);
        port = ntohs(own.sin_port);
        device = lab.OpenDeviceSocket(1);
        ASSERT_GE(device, 0);
    }
    void TearDown() override {
        close(device);
        close(socket);
        TransportLab::TearDown();
    }

    // Sends the datagram from the device side and waits until it is there.
    void Deliver(const Bytes &datagram) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = labtest::Lab::ClientAddress(1);
        to.sin_port = htons(port);
        ASSERT_EQ(sendto(device, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        uint8_t readable = 0;
        ASSERT_EQ(WaitReadable(&socket, 1, TimeValue{5, 0}, &readable), 1);
    }

    bool NothingWaiting() {
        uint8_t byte = 0;
        return recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    Socket socket = INVALID_SOCKET;
    uint16_t port = 0;
    int device = -1;
};

TEST_F(ReceiveLab, AcceptsOnlyAWellFormedReplyOfTheWantedTypeAndDevice) {
    struct Case {
        const char *name;
        Bytes datagram;
        uint16_t expectedType;
        Bytes wantedMac;
        int32_t expected;
    };
    const Bytes broadcast(BROADCAST_MAC, BROADCAST_MAC + 6);
    const Case cases[] = {
        {"any device", Reply(), MSG_DISCOVERY_REPLY, broadcast, 0},
        {"the wanted device", Reply(), MSG_DISCOVERY_REPLY, DEVICE_MAC, 0},
        {"another device", Reply(), MSG_DISCOVERY_REPLY, OTHER_MAC, -1},
        {"command reply", Reply(MSG_REBOOT_REPLY), MSG_REBOOT_REPLY, DEVICE_MAC, 0},
        {"wrong type", Reply(MSG_DISCOVERY_REPLY), MSG_REBOOT_REPLY, DEVICE_MAC, -1},
        {"request, not reply", Reply(MSG_DISCOVERY_REQUEST), MSG_DISCOVERY_REPLY, broadcast, -1},
        {"other magic", Message(MSG_DISCOVERY_REPLY, {Element(TLV_MAC, DEVICE_MAC)}, MAGIC_ZOKU), MSG_DISCOVERY_REPLY,
         broadcast, -1},
        {"no hardware address", Message(MSG_DISCOVERY_REPLY, {Element(TLV_IP_ADDRESS, {10, 77, 1, 2})}),
         MSG_DISCOVERY_REPLY, broadcast, -1},
        {"no elements at all", Message(MSG_DISCOVERY_REPLY, {}), MSG_DISCOVERY_REPLY, broadcast, -1},
        {"malformed element",
         Message(MSG_DISCOVERY_REPLY, {Element(TLV_MAC, DEVICE_MAC), Element(TLV_IP_ADDRESS, {1, 2, 3, 4, 5})}),
         MSG_DISCOVERY_REPLY, broadcast, -1},
        {"1456 bytes", PaddedReply(1456), MSG_DISCOVERY_REPLY, broadcast, 0},
        {"1457 bytes", OversizedReply(1457), MSG_DISCOVERY_REPLY, broadcast, -1},
        {"4000 bytes", OversizedReply(4000), MSG_DISCOVERY_REPLY, broadcast, -1},
        {"empty datagram", Bytes{}, MSG_DISCOVERY_REPLY, broadcast, -1},
        {"header only, cut short", Bytes{'R', 'E', 'N'}, MSG_DISCOVERY_REPLY, broadcast, -1},
    };
    ReplyRecord record{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Deliver(c.datagram);
        RecordReset(context, &record);
        EXPECT_EQ(ReceiveReply(context, socket, c.expectedType, c.wantedMac.data(), &record), c.expected);
        EXPECT_TRUE(NothingWaiting()) << "the datagram must be consumed, whatever its fate";
        if (c.expected == 0) {
            EXPECT_EQ(Bytes(record.device.mac, record.device.mac + 6), DEVICE_MAC);
            EXPECT_EQ(record.device.localAddress, labtest::Lab::ClientAddress(1));
            EXPECT_EQ(record.device.ipAddress, labtest::Lab::DeviceAddress(1));
        }
    }

    // Nothing waiting: fails at once, without blocking.
    RecordReset(context, &record);
    EXPECT_EQ(ReceiveReply(context, socket, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), -1);
}

// A search takes each socket's own address once and hands it to the check of
// every datagram it reads in a batch; the record's localAddress is the same
// as when asked each time.
TEST_F(ReceiveLab, AddressTakenOnceIsTheOneAReceiveWouldAskFor) {
    uint32_t own = 0;
    ASSERT_EQ(GetSocketAddress(socket, &own), 0);
    EXPECT_EQ(own, labtest::Lab::ClientAddress(1));
    EXPECT_EQ(GetSocketAddress(socket, nullptr), -1);
    EXPECT_EQ(GetSocketAddress(INVALID_SOCKET, &own), -1);

    auto batch = std::make_unique<DatagramBatch>();
    for (const uint32_t given : {own, 0u}) {
        SCOPED_TRACE(given);
        Deliver(Reply());
        ASSERT_EQ(ReceiveDatagrams(socket, batch.get(), RECEIVE_BATCH), 1);
        ReplyRecord record{};
        RecordReset(context, &record);
        EXPECT_EQ(AcceptReplyAt(context, socket, given, batch->buffers[0],
                                static_cast<ssize_t>(DatagramLength(batch.get(), 0)), MSG_DISCOVERY_REPLY,
                                BROADCAST_MAC, &record),
                  0);
        EXPECT_EQ(record.device.localAddress, labtest::Lab::ClientAddress(1));
    }
}

TEST_F(ReceiveLab, AnOversizedDatagramDoesNotSpillIntoTheNextReceive) {
    // The tail of a cut datagram must not be read as the next one.
    Deliver(OversizedReply(1457 + 200));
    Deliver(Reply(MSG_DISCOVERY_REPLY, OTHER_MAC));
    ReplyRecord record{};
    RecordReset(context, &record);
    EXPECT_EQ(ReceiveReply(context, socket, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), -1);
    RecordReset(context, &record);
    EXPECT_EQ(ReceiveReply(context, socket, MSG_DISCOVERY_REPLY, BROADCAST_MAC, &record), 0);
    EXPECT_EQ(Bytes(record.device.mac, record.device.mac + 6), OTHER_MAC);

    // Read in one batch, as the search does: the cut datagram's whole length
    // is reported, so it is refused, and the next one is read whole.
    Deliver(OversizedReply(1457 + 200));
    Deliver(Reply(MSG_DISCOVERY_REPLY, OTHER_MAC));
    auto batch = std::make_unique<DatagramBatch>();
    ASSERT_EQ(ReceiveDatagrams(socket, batch.get(), RECEIVE_BATCH), 2);
    EXPECT_EQ(DatagramLength(batch.get(), 0), 1457u + 200u);
    const struct {
        int32_t index;
        int32_t accepted;
    } datagrams[] = {{0, -1}, {1, 0}};
    for (const auto &d : datagrams) {
        RecordReset(context, &record);
        EXPECT_EQ(AcceptReplyAt(context, socket, 0, batch->buffers[d.index],
                                static_cast<ssize_t>(DatagramLength(batch.get(), d.index)), MSG_DISCOVERY_REPLY,
                                BROADCAST_MAC, &record),
                  d.accepted);
    }
    EXPECT_EQ(Bytes(record.device.mac, record.device.mac + 6), OTHER_MAC);
    EXPECT_EQ(ReceiveDatagrams(socket, batch.get(), RECEIVE_BATCH), -1);  // nothing left
}

}  // namespace
