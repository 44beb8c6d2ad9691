// Network lab for test programs that open sockets (the net_* programs).
//
// A Lab is a set of private network namespaces made by tools/lab/lab.sh: a
// client namespace with one veth interface per link (10.77.K.1/24) and, at
// the other end of link K, a device namespace (10.77.K.2/24) where device
// simulators run. Creating a Lab moves the calling thread into the client
// namespace; threads it creates afterwards (the library's search thread,
// say) start there too. Destroying it stops the simulators, moves the thread
// back and removes the namespaces.
//
//   labtest::Lab lab(2);
//   labtest::Simulator &device = lab.StartSimulator(1, {"--mac", "02:00:00:00:00:01"});
//   ... use the library ... device.Requests() ...
//
// Every test that opens a socket must run inside a lab: the Lab checks it
// after entering, and RequireLab() checks it anywhere. Outside a lab they fail
// the test; nothing is skipped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace labtest {

// Raised by the lab when it cannot be built or its checks fail; a gtest body
// reports it as a failure with its message.
class LabError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether the calling thread is inside a lab: its network namespace is a
// named lab namespace (not the machine's own), and every interface that is
// up, loopback aside, has only 10.77.x.y IPv4 addresses. When not, why says
// what is wrong.
bool InLab(std::string *why = nullptr);

// Fails the running test (a gtest failure with the reason) and throws
// LabError unless the calling thread is inside a lab.
void RequireLab();

// The orvo-simulator program of this build.
std::string SimulatorPath();

// The number of descriptors this process holds open, or -1 when it cannot
// tell (for leak checks and the soak's figures).
int OpenDescriptors();

// One datagram from a simulator's request log.
struct LoggedDatagram {
    std::string time;       // seconds.microseconds, wall clock
    std::string interface;  // the interface it arrived on
    std::string senderAddress;
    uint16_t senderPort = 0;
    std::vector<uint8_t> bytes;
};

class Lab;

// A running orvo-simulator in one device namespace of a lab. Owned by its
// Lab; stopped by Stop() or when the lab goes away.
class Simulator {
public:
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    int Link() const { return link_; }
    pid_t Pid() const { return pid_; }
    bool Running() const { return pid_ > 0; }
    // SIGTERM and wait (SIGKILL after 30 s). Returns the exit status (0 for a
    // clean stop), or -1 when it was not running.
    int Stop();

    const std::string &LogPath() const { return logPath_; }
    // Every datagram the simulator has received so far, in order.
    std::vector<LoggedDatagram> Requests() const;
    // Waits until at least count datagrams are logged and returns what is
    // logged then. The default time only ends a wait that would hang; a
    // shorter one serves to show that nothing more comes.
    std::vector<LoggedDatagram> WaitForRequests(size_t count, int timeoutMs = 60000) const;

private:
    friend class Lab;
    Simulator(int link, std::string logPath) : link_(link), logPath_(std::move(logPath)) {}

    int link_;
    pid_t pid_ = -1;
    std::string logPath_;
};

class Lab {
public:
    // Builds a lab with links links (1 to 250) and enters its client namespace.
    // Throws LabError when that fails or the guard does not pass.
    explicit Lab(int links);
    ~Lab();
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    const std::string &Name() const { return name_; }
    int Links() const { return links_; }

    std::string ClientNamespace() const;             // NAME-c
    std::string DeviceNamespace(int link) const;     // NAME-dK
    static std::string ClientInterface(int link);    // cK, in the client namespace
    static std::string DeviceInterface(int link);    // dK, in device namespace K
    static std::string ClientAddressText(int link);  // 10.77.K.1
    static uint32_t ClientAddress(int link);         // the same, network byte order
    static std::string DeviceAddressText(int link);  // 10.77.K.2
    static uint32_t DeviceAddress(int link);         // the same, network byte order

    // Starts tools/simulator/orvo-simulator in device namespace link, on that
    // link's interface and with its request log in the lab's directory, plus
    // args; returns once it is ready. Throws LabError if it does not start.
    // The simulator also ends when the thread that started it ends (so that a
    // killed test leaves none behind): start simulators from the test's thread.
    Simulator &StartSimulator(int link, const std::vector<std::string> &args = {});

    // Runs fn on a thread that has entered the given namespace (a lab's
    // namespace name, e.g. DeviceNamespace(1)) and waits for it.
    void RunInNamespace(const std::string &ns, const std::function<void()> &fn) const;
    void RunInDevice(int link, const std::function<void()> &fn) const { RunInNamespace(DeviceNamespace(link), fn); }
    // A UDP socket opened in device namespace link and bound to its address
    // and port (0: any). The caller closes it. Sockets stay in the namespace
    // they were opened in, so tests can send from the device side with it.
    int OpenDeviceSocket(int link, uint16_t port = 0) const;

    // The network namespace the process had before the lab (an open fd).
    int OriginalNamespaceFd() const { return originalNs_; }
    // Directory of this lab's files (simulator logs); removed with the lab.
    const std::string &Directory() const { return directory_; }

private:
    void TearDown();

    std::string name_;
    int links_;
    int originalNs_ = -1;
    bool entered_ = false;
    std::string directory_;
    std::list<std::unique_ptr<Simulator>> simulators_;
};

}  // namespace labtest
