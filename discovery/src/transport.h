// Local interfaces and the UDP transport: one non-blocking request socket per
// local IPv4 address, sending to the group, receiving one validated reply.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "context.h"
#include "list.h"
#include "message.h"

namespace orvo {

using Socket = int;
constexpr Socket INVALID_SOCKET = -1;

// Receive buffer (bytes) asked for on every request socket. The platform's
// default holds only a couple of hundred small datagrams, while a search gets
// the replies of every device at once. A process with the network
// administration privilege gets the size asked for; any other gets it capped
// at the system's maximum. 0 keeps the platform default (benchmarks compare
// the two).
constexpr int32_t DEFAULT_REQUEST_RECEIVE_BUFFER = 4 * 1024 * 1024;
extern std::atomic<int32_t> requestSocketReceiveBuffer;

// Fills the list (emptied first) with the IPv4 addresses (network order) of
// the interfaces that are up, loopback excluded, each once, in a stable
// order. Returns the count now in the list, or 0.
int32_t EnumerateLocalAddresses(LockedList *list);
Socket OpenRequestSocket(DiscoveryContext *context, uint32_t localAddress);
// One socket per local address, in the addresses' order; an address whose
// socket cannot be opened (it vanished since the listing, say) is left out,
// so that one bad interface does not cost the others. Returns the count of
// sockets opened, with the array in *socketsOut; 0 when none opened, with
// nothing left open and *socketsOut untouched.
int32_t OpenSocketSet(DiscoveryContext *context, Socket **socketsOut);
// Sends the datagram to the group on every socket of the set and keeps only
// the sockets that sent it whole: the others are closed, the senders move up
// in their order, and the entries freed at the end become INVALID_SOCKET (so
// CloseSocketSet with the old count still closes the set). Returns the number
// of senders, 0 when none sent (or for missing arguments).
int32_t SendToGroupKeepSenders(DiscoveryContext *context, Socket *sockets, int32_t count, const uint8_t *data,
                               size_t length);
int32_t ReceiveReply(DiscoveryContext *context, Socket socket, uint16_t expectedType, const uint8_t *wantedMac,
                     ReplyRecord *record);
// The socket's own IPv4 address (network order), as a reply received on it
// records in localAddress. 0, or -1 when the socket cannot tell.
int32_t GetSocketAddress(Socket socket, uint32_t *address);
// Datagrams taken from a socket in one system call, each into a receive
// buffer of its own.
constexpr int32_t RECEIVE_BATCH = 64;
struct DatagramBatch {
    uint8_t buffers[RECEIVE_BATCH][RECEIVE_BUFFER_SIZE];
    iovec vectors[RECEIVE_BATCH];
    mmsghdr headers[RECEIVE_BATCH];
};
// Receives up to count (at most RECEIVE_BATCH) datagrams that are waiting on
// the socket, without waiting for more. Returns how many, or -1 when none was
// waiting or the receive failed. Each datagram's whole length is in
// DatagramLength, also for one longer than its buffer (cut off there).
int32_t ReceiveDatagrams(Socket socket, DatagramBatch *batch, int32_t count);
inline size_t DatagramLength(const DatagramBatch *batch, int32_t index) {
    return batch->headers[index].msg_len;
}
// The receive step of ReceiveReply for a datagram already taken from the
// socket: received is its whole length (negative: the receive failed). The
// socket's own address becomes the record's localAddress: localAddress when
// the caller has taken it once with GetSocketAddress (a bound socket keeps
// its address, so a search that reads thousands of replies need not ask for
// each), or 0 to ask the socket.
int32_t AcceptReplyAt(DiscoveryContext *context, Socket socket, uint32_t localAddress, const uint8_t *datagram,
                      ssize_t received, uint16_t expectedType, const uint8_t *wantedMac, ReplyRecord *record);
void CloseSocketSet(Socket *sockets, int32_t count);

// Readiness wait over the first count sockets: waits at most timeout for one
// to become readable. Returns the number of readable sockets (0 on timeout)
// and sets readable[i] to 1 or 0 for each; -1 when the wait fails.
int32_t WaitReadable(const Socket *sockets, int32_t count, TimeValue timeout, uint8_t *readable);
// The same wait, which also ends as soon as the descriptor wake (-1: none)
// polls readable; the wake itself is not counted among the readable sockets,
// so a wait ended by it alone returns 0.
int32_t WaitReadableOrWake(const Socket *sockets, int32_t count, int wake, TimeValue timeout, uint8_t *readable);

}  // namespace orvo
