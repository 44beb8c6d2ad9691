#include "lab.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

// Passed to posix_spawn and execve so that every child inherits the test program's environment.
extern char **environ;

namespace labtest {

namespace {

constexpr const char *kLabScript = BRISEL_LAB_SCRIPT;
constexpr const char *kSimulatorPath = BRISEL_SIMULATOR;
// The ready timeout bounds how long StartSimulator waits for "ready\n"; the stop timeout bounds
// how long Stop waits after SIGTERM before WaitExit sends SIGKILL.
constexpr int kReadyTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;

// Must run right after the failing call; call sites that close a descriptor in between save errno
// first and restore it before calling this.
std::string Errno(const char *what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// A namespace's identity is the device and inode of its namespace file. Two invalid ids never
// compare equal, so a failed stat never matches anything, not even process 1's namespace.
struct NsId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool valid = false;
    bool operator==(const NsId &other) const { return valid && other.valid && dev == other.dev && ino == other.ino; }
};

NsId NamespaceOf(const char *path) {
    struct stat info {};
    NsId id;
    if (stat(path, &info) == 0) {
        id.dev = info.st_dev;
        id.ino = info.st_ino;
        id.valid = true;
    }
    return id;
}

// Accepts names such as "bl4321x1-c" or "bl4321x1-d3": letters, digits, underscores or dots, then
// "-c" or "-d" followed by digits.
bool IsLabNamespaceName(const std::string &name) {
    static const std::regex pattern("^[A-Za-z0-9_.]+-(c|d[0-9]+)$");
    return std::regex_match(name, pattern);
}

// The name under /run/netns of the lab namespace with this identity, or "".
std::string LabNamespaceNamed(const NsId &id) {
    // Only entries that look like lab namespaces are compared, so a namespace with the same
    // identity under another name is not reported; returns empty when /run/netns cannot be opened.
    std::string found;
    DIR *dir = opendir("/run/netns");
    if (!dir)
        return found;
    while (dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || !IsLabNamespaceName(name))
            continue;
        if (NamespaceOf(("/run/netns/" + name).c_str()) == id) {
            found = name;
            break;
        }
    }
    closedir(dir);
    return found;
}

// posix_spawn and execv take a path rather than searching PATH, so fixed locations are tried
// first; the bare name is the last resort.
const char *FindIp() {
    for (const char *path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (access(path, X_OK) == 0)
            return path;
    }
    return "ip";
}

// The pointers alias the strings' buffers, so args must outlive argv and stay unchanged while it
// is used; the trailing null is what exec expects.
std::vector<char *> ArgvOf(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs a program to its end; returns its exit status (128 + signal when it
// was killed, -1 when it could not start).
int Run(std::vector<std::string> args) {
    std::vector<char *> argv = ArgvOf(args);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // Retries on EINTR; a child ended by SIGKILL, for example, yields 128 + 9 = 137.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Labs that exist now, so that a fatal signal or exit() still removes them.
// Plain storage only: the signal handler reads it.
struct ActiveLab {
    // used marks the slot as taken; originalNs holds the descriptor of the namespace to return to
    // before the script runs, or -1.
    std::atomic<bool> used{false};
    std::atomic<int> originalNs{-1};
    // Filled with snprintf, so a longer name is cut to 47 characters.
    char name[48] = {};
};
// At most 32 labs can exist at once; Register returns null past that.
ActiveLab g_active[32];
std::atomic<bool> g_handlersInstalled{false};

// Runs the script's down subcommand for one lab and waits for it, ignoring its status; it is
// reached from the signal handler and the atexit hook, so argv is built on the stack instead of
// going through Run.
void DownFromHandler(const char *name) {
    char down[] = "down";
    char *argv[] = {const_cast<char *>(kLabScript), down, const_cast<char *>(name), nullptr};
    pid_t pid = vfork();
    if (pid == 0) {
        execve(kLabScript, argv, environ);
        // Reached only if execve fails; _exit skips the atexit handlers in the child.
        _exit(127);
    }
    if (pid > 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void DownAllActive() {
    for (ActiveLab &lab : g_active) {
        // exchange(false) claims each slot once, so a lab is removed once even when both the
        // signal handler and the atexit hook run, and slots already released by TearDown are
        // skipped.
        if (!lab.used.exchange(false))
            continue;
        // Back to where the program started, so that the script runs outside
        // the lab it removes.
        int original = lab.originalNs.load();
        if (original >= 0)
            setns(original, CLONE_NEWNET);
        DownFromHandler(lab.name);
    }
}

// Saves errno around the cleanup, then restores the default action and re-raises, so the program
// still ends by the same signal.
void OnFatalSignal(int signal) {
    int saved = errno;
    DownAllActive();
    errno = saved;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void InstallHandlers() {
    // The exchange makes installation happen once per program. SIGKILL cannot be caught, so labs
    // of a killed program are left for the next program's sweep.
    if (g_handlersInstalled.exchange(true))
        return;
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
    std::atexit(DownAllActive);
}

// Name and originalNs are written before compare_exchange_strong claims the slot; returns null
// when all 32 slots are in use.
ActiveLab *Register(const std::string &name) {
    for (ActiveLab &slot : g_active) {
        if (slot.used.load())
            continue;
        std::snprintf(slot.name, sizeof slot.name, "%s", name.c_str());
        slot.originalNs.store(-1);
        bool expected = false;
        if (slot.used.compare_exchange_strong(expected, true))
            return &slot;
    }
    return nullptr;
}

// Returns null when the name was never registered or its slot has already been released.
ActiveLab *Registered(const std::string &name) {
    for (ActiveLab &slot : g_active) {
        if (slot.used.load() && name == slot.name)
            return &slot;
    }
    return nullptr;
}

std::string AddressText(uint32_t hostOrder) {
    in_addr address{};
    address.s_addr = htonl(hostOrder);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Polls every 2 ms with WNOHANG; at the deadline it sends SIGKILL and reaps, so a timed-out child
// yields 137. Returns -1 when waitpid fails for a reason other than EINTR.
int WaitExit(pid_t pid, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Reads two hex digits per byte and drops an odd trailing digit, so "0a1" gives {0x0a}; a pair
// that starts with a non-hex character makes std::stoul throw std::invalid_argument.
std::vector<uint8_t> FromHex(const std::string &hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

std::string SimulatorPath() {
    return kSimulatorPath;
}

int OpenDescriptors() {
    int count = 0;
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return -1;
    }
    while (readdir(directory) != nullptr) {
        ++count;
    }
    closedir(directory);
    return count - 3;  // ".", ".." and the directory's own descriptor
}

bool InLab(std::string *why) {
    auto refuse = [why](const std::string &reason) {
        if (why)
            *why = reason;
        return false;
    };
    // thread-self rather than self, because setns moves only the calling thread, as Lab's
    // constructor and RunInNamespace do.
    NsId own = NamespaceOf("/proc/thread-self/ns/net");
    if (!own.valid)
        return refuse("cannot identify this thread's network namespace");
    if (own == NamespaceOf("/proc/1/ns/net")) {
        return refuse("this thread is in the machine's own network namespace (that of process 1)");
    }
    std::string named = LabNamespaceNamed(own);
    if (named.empty()) {
        return refuse("this thread's network namespace is not a lab namespace (none of /run/netns/*-c, *-dK)");
    }
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return refuse(Errno("cannot list the interfaces"));
    std::string problem;
    // The loop stops at the first interface that breaks the rule, so only that one is reported.
    for (ifaddrs *entry = list; entry && problem.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        uint32_t address = ntohl(reinterpret_cast<const sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
        // The mask keeps the first two octets; 0x0A4D0000 is 10.77.0.0.
        if ((address & 0xFFFF0000u) != 0x0A4D0000u) {
            problem = std::string("interface ") + entry->ifa_name + " is up with the address " + AddressText(address) +
                      ", outside the lab's 10.77.0.0/16";
        }
    }
    freeifaddrs(list);
    if (!problem.empty())
        return refuse(problem);
    return true;
}

void RequireLab() {
    std::string why;
    if (InLab(&why))
        return;
    std::string message = "refusing to open sockets outside the network lab: " + why;
    // Records a gtest failure and throws, so the test stops before it opens any socket.
    ADD_FAILURE() << message;
    throw LabError(message);
}

// ---------------------------------------------------------------------------
// Simulator

Simulator::~Simulator() {
    Stop();
}

// Returns -1 when the process was never started or has already been stopped; resetting pid_ makes
// a second call return -1 without signalling anything.
int Simulator::Stop() {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = WaitExit(pid_, kStopTimeoutMs);
    pid_ = -1;
    return status;
}

// Each complete log line holds a time, an interface, the sender as "address:port" and the payload
// in hex, separated by whitespace. Lines with missing fields or a sender without a colon are
// skipped, and the whole file is re-read on every call.
std::vector<LoggedDatagram> Simulator::Requests() const {
    std::vector<LoggedDatagram> datagrams;
    std::ifstream in(logPath_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);  // a line still being written
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        LoggedDatagram datagram;
        std::string sender, hex;
        if (!(fields >> datagram.time >> datagram.interface >> sender >> hex))
            continue;
        size_t colon = sender.rfind(':');
        if (colon == std::string::npos)
            continue;
        datagram.senderAddress = sender.substr(0, colon);
        datagram.senderPort = static_cast<uint16_t>(std::stoul(sender.substr(colon + 1)));
        datagram.bytes = FromHex(hex);
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

// Re-reads the log every 5 ms until it holds at least count datagrams or the deadline passes; on
// timeout it returns what it has, so callers must check the size.
std::vector<LoggedDatagram> Simulator::WaitForRequests(size_t count, int timeoutMs) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::vector<LoggedDatagram> datagrams = Requests();
        if (datagrams.size() >= count || std::chrono::steady_clock::now() >= deadline)
            return datagrams;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---------------------------------------------------------------------------
// Lab

Lab::Lab(int links) : links_(links) {
    // Each link number becomes the third octet of that link's addresses, so it must fit in 1 to
    // 250.
    if (links < 1 || links > 250)
        throw LabError("a lab has 1 to 250 links");
    InstallHandlers();
    // Labs of test programs that were killed are removed first (once per
    // program: its own labs are removed by their destructors).
    static std::once_flag swept;
    std::call_once(swept, [] { Run({kLabScript, "sweep"}); });

    static std::atomic<int> counter{0};
    // A name such as "bl4321x1": the pid and a per-program counter keep names distinct between
    // programs and between labs of one program.
    name_ = "bl" + std::to_string(getpid()) + "x" + std::to_string(++counter);
    if (!Register(name_))
        throw LabError("too many labs at once in one program");
    try {
        // A failure here still reaches the catch below, whose TearDown runs the script's down
        // subcommand for whatever was created.
        int status = Run({kLabScript, "up", name_, std::to_string(links)});
        if (status != 0) {
            throw LabError("tools/lab/lab.sh up " + name_ + " failed with status " + std::to_string(status) +
                           " (the lab needs root and iproute2)");
        }
        std::string pattern = (std::filesystem::temp_directory_path() / (name_ + ".XXXXXX")).string();
        // mkdtemp replaces the XXXXXX in place, which is why it is given the string's own buffer.
        if (!mkdtemp(pattern.data()))
            throw LabError(Errno("cannot create the lab's directory"));
        directory_ = pattern;

        // The namespace TearDown returns to; it is also stored in the slot so DownAllActive can
        // return there before removing the lab.
        originalNs_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (originalNs_ < 0)
            throw LabError(Errno("cannot open this thread's network namespace"));
        if (ActiveLab *slot = Registered(name_))
            slot->originalNs.store(originalNs_);
        int client = open(("/run/netns/" + ClientNamespace()).c_str(), O_RDONLY | O_CLOEXEC);
        if (client < 0)
            throw LabError(Errno("cannot open the lab's client namespace"));
        int entered = setns(client, CLONE_NEWNET);
        // errno is saved across close so that the message reports the setns error.
        int error = errno;
        close(client);
        if (entered != 0) {
            errno = error;
            throw LabError(Errno("cannot enter the lab's client namespace"));
        }
        // Set only once setns has succeeded, so TearDown switches namespaces back only when one
        // was actually entered.
        entered_ = true;
        std::string why;
        // The new namespace must pass the same guard RequireLab applies.
        if (!InLab(&why))
            throw LabError("the lab's client namespace fails the network guard: " + why);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the partial setup is undone here.
        TearDown();
        throw;
    }
}

Lab::~Lab() {
    TearDown();
}

void Lab::TearDown() {
    // The steps run in order: simulators stop first; the thread leaves the client namespace before
    // lab.sh down removes it; the slot's originalNs is cleared before the descriptor is closed;
    // the slot is released only after down has run. Each step checks its own state, so a partly
    // built lab is handled too.
    simulators_.clear();  // each stops its process
    if (entered_) {
        if (setns(originalNs_, CLONE_NEWNET) != 0) {
            std::fprintf(stderr, "lab %s: cannot return to the original network namespace: %s\n", name_.c_str(),
                         std::strerror(errno));
        }
        entered_ = false;
    }
    if (ActiveLab *slot = Registered(name_))
        slot->originalNs.store(-1);
    if (originalNs_ >= 0) {
        close(originalNs_);
        originalNs_ = -1;
    }
    if (!name_.empty()) {
        int status = Run({kLabScript, "down", name_});
        if (status != 0)
            std::fprintf(stderr, "lab %s: lab.sh down failed with status %d\n", name_.c_str(), status);
        if (ActiveLab *slot = Registered(name_))
            slot->used.store(false);
    }
    if (!directory_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        directory_.clear();
    }
}

std::string Lab::ClientNamespace() const {
    return name_ + "-c";
}

std::string Lab::DeviceNamespace(int link) const {
    return name_ + "-d" + std::to_string(link);
}

std::string Lab::ClientInterface(int link) {
    return "c" + std::to_string(link);
}

std::string Lab::DeviceInterface(int link) {
    return "d" + std::to_string(link);
}

std::string Lab::ClientAddressText(int link) {
    return "10.77." + std::to_string(link) + ".1";
}

uint32_t Lab::ClientAddress(int link) {
    // Link 3 gives 0x0A4D0301 before htonl, the value that ClientAddressText spells out.
    return htonl(0x0A4D0001u | (static_cast<uint32_t>(link) << 8));
}

std::string Lab::DeviceAddressText(int link) {
    return "10.77." + std::to_string(link) + ".2";
}

uint32_t Lab::DeviceAddress(int link) {
    // Same layout as ClientAddress with host part 2; link 3 gives 10.77.3.2.
    return htonl(0x0A4D0002u | (static_cast<uint32_t>(link) << 8));
}

Simulator &Lab::StartSimulator(int link, const std::vector<std::string> &args) {
    if (link < 1 || link > links_)
        throw LabError("no link " + std::to_string(link) + " in lab " + name_);
    // Logs are numbered by the simulators already held, so the second simulator started writes
    // simulator2.log in the lab's directory.
    std::string logPath = directory_ + "/simulator" + std::to_string(simulators_.size() + 1) + ".log";
    // ip netns exec runs the simulator inside the link's device namespace; --interface and --log
    // come before the caller's arguments.
    std::vector<std::string> command = {
        FindIp(), "netns", "exec", DeviceNamespace(link), kSimulatorPath, "--interface", DeviceInterface(link),
        "--log",  logPath};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char *> argv = ArgvOf(command);

    int ready[2];
    // Both ends are close-on-exec; the dup2 copy onto stdout is not, so the child keeps only the
    // write end, as its stdout.
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw LabError(Errno("pipe"));
    // Taken before fork so that the child can tell whether the parent died before prctl took
    // effect.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        throw LabError(Errno("fork"));
    }
    if (pid == 0) {
        // Only async-signal-safe calls here. The simulator ends with the thread
        // that started it, even when the test program is killed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A different parent means the original one is already gone, so the child quits instead of
        // running unattended.
        if (getppid() != parent)
            _exit(127);
        dup2(ready[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child side exits or closes its
    // stdout.
    close(ready[1]);
    // Held in the lab before the wait, so that a failure below, or TearDown, can stop it.
    simulators_.push_back(std::unique_ptr<Simulator>(new Simulator(link, logPath)));
    Simulator &simulator = *simulators_.back();
    simulator.pid_ = pid;

    std::string output;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    bool isReady = false;
    while (!isReady) {
        // The remaining time is recomputed on each pass, so the whole wait stays within
        // kReadyTimeoutMs.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watch{ready[0], POLLIN, 0};
        int polled = poll(&watch, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            break;
        char chunk[64];
        ssize_t got = read(ready[0], chunk, sizeof chunk);
        if (got <= 0)
            break;  // it exited
        output.append(chunk, static_cast<size_t>(got));
        // "ready\n" can arrive split across reads, so the accumulated output is searched.
        isReady = output.find("ready\n") != std::string::npos;
    }
    close(ready[0]);
    if (!isReady) {
        int status = simulator.Stop();
        simulators_.pop_back();
        std::string shown;
        // Starts at 4 to skip ip, netns, exec and the namespace name, showing the command from the
        // simulator path on.
        for (size_t i = 4; i < command.size(); ++i)
            shown += " " + command[i];
        throw LabError("the simulator did not become ready (exit status " + std::to_string(status) + "):" + shown);
    }
    return simulator;
}

void Lab::RunInNamespace(const std::string &ns, const std::function<void()> &fn) const {
    // Only this lab's own namespaces are accepted: the name must begin with the lab's name and a
    // dash and match the lab pattern.
    if (ns.rfind(name_ + "-", 0) != 0 || !IsLabNamespaceName(ns)) {
        throw LabError("'" + ns + "' is not a namespace of lab " + name_);
    }
    std::string error;
    std::exception_ptr thrown;
    // setns moves only the calling thread, so fn runs on a fresh thread and the caller's namespace
    // is untouched. After the join, setup errors are thrown as LabError and an exception from fn
    // is rethrown as it was.
    std::thread worker([&] {
        int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            error = Errno(("cannot open namespace " + ns).c_str());
            return;
        }
        int entered = setns(fd, CLONE_NEWNET);
        int saved = errno;
        close(fd);
        if (entered != 0) {
            errno = saved;
            error = Errno(("cannot enter namespace " + ns).c_str());
            return;
        }
        try {
            fn();
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    worker.join();
    if (!error.empty())
        throw LabError(error);
    if (thrown)
        std::rethrow_exception(thrown);
}

int Lab::OpenDeviceSocket(int link, uint16_t port) const {
    if (link < 1 || link > links_)
        throw LabError("no link " + std::to_string(link) + " in lab " + name_);
    int fd = -1;
    std::string error;
    RunInDevice(link, [&] {
        // A socket belongs to the namespace it was created in, so it stays in the device namespace
        // after the worker thread ends.
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            error = Errno("socket");
            return;
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        // Port 0 lets the kernel pick a free port; the address is the link's device address,
        // 10.77.link.2.
        local.sin_port = htons(port);
        local.sin_addr.s_addr = DeviceAddress(link);
        if (bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
            error = Errno("bind");
            close(fd);
            fd = -1;
        }
    });
    if (fd < 0)
        throw LabError("cannot open a socket in " + DeviceNamespace(link) + ": " + error);
    // The caller owns the descriptor and must close it.
    return fd;
}

}  // namespace labtest
