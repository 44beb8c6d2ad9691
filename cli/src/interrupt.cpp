/*
 * Routes SIGINT and SIGTERM through one handler whose effect depends on flags that the RAII
 * objects set. Normally it records the signal and writes a byte to a self-pipe, so that poll-based
 * waits wake. Under ImmediateInterrupt it prints a message and calls _exit. Under OrderlyStop it
 * counts signals: the first writes to the stop pipe, and the second either wakes LastAct's thread
 * or removes the registered file and exits. The handler shares state only through sig_atomic_t
 * flags, pipe descriptors and a fixed buffer, and it calls only write, unlink and _exit.
 * InstallInterruptHandlers must run first, because g_pipe starts as -1.
 */
#include "interrupt.h"

#include "failure.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace orvocli {

namespace {

// Nothing reads this pipe, so after the first byte its read end stays readable for every later
// poll. It is non-blocking, so the handler's write fails rather than blocks once the pipe is full.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_immediate = 0;

// The orderly stop: its own pipe and count of signals, and the last act's
// pipe while one is armed.
volatile sig_atomic_t g_orderly = 0;
volatile sig_atomic_t g_stops = 0;
int g_stopPipe[2] = {-1, -1};
volatile sig_atomic_t g_lastActReady = 0;
int g_lastActPipe[2] = {-1, -1};
// A fixed buffer because the handler cannot allocate. A first byte of '\0' means no file is
// registered.
char g_removeOnInterrupt[4096] = {};

void WriteByte(int fd, char byte) {
    ssize_t ignored = write(fd, &byte, 1);
    (void)ignored;
}

void EndAtOnce(const char *message, std::size_t length) {
    ssize_t ignored = write(STDERR_FILENO, message, length);
    (void)ignored;
    _exit(kExitInterrupted);
}

void OnOrderlySignal() {
    g_stops = g_stops + 1;
    // A second signal while a LastAct is armed only wakes that thread, which writes the report and
    // exits. A third signal finds g_stops at 3 and ends at once below.
    if (g_stops == 2 && g_lastActReady != 0) {
        WriteByte(g_lastActPipe[1], 1);
        return;
    }
    if (g_stops >= 2) {
        static const char message[] = "orvo: interrupted again: ending at once\n";
        if (g_removeOnInterrupt[0] != '\0')
            unlink(g_removeOnInterrupt);
        EndAtOnce(message, sizeof message - 1);
    }
    // The first signal only marks the stop pipe readable; the run sees it through Fd() or
    // Requested().
    WriteByte(g_stopPipe[1], 1);
}

void OnSignal(int) {
    // Saved because write and unlink may change errno under the code that the signal interrupted.
    const int saved = errno;
    if (g_orderly != 0) {
        OnOrderlySignal();
        errno = saved;
        return;
    }
    // Signals taken in orderly mode return above this line, so they never set g_interrupted or
    // touch g_pipe.
    g_interrupted = 1;
    if (g_immediate != 0) {
        static const char message[] = "orvo: interrupted\n";
        EndAtOnce(message, sizeof message - 1);
    }
    WriteByte(g_pipe[1], 1);
    errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("orvo: pipe");
        std::_Exit(kExitLocal);
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls restart; waits notice a signal through the pipe, not through EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int InterruptFd() {
    return g_pipe[0];
}

bool Interrupted() {
    return g_interrupted != 0;
}

bool SleepUntil(std::chrono::steady_clock::time_point when) {
    for (;;) {
        if (Interrupted())
            return false;
        // Rounds up, so 1.2 ms left polls for 2 ms and the function never returns true before
        // when. Rounding down would turn 0.4 ms into 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        pollfd fd = {InterruptFd(), POLLIN, 0};
        // Caps the timeout at 1000 s so that it fits an int. Any wake-up simply loops, and the
        // loop recomputes the time left.
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
    }
}

ImmediateInterrupt::ImmediateInterrupt() {
    g_immediate = 1;
    if (g_interrupted != 0) {
        // A signal that came before: end now, as it would have.
        static const char message[] = "orvo: interrupted\n";
        EndAtOnce(message, sizeof message - 1);
    }
}

ImmediateInterrupt::~ImmediateInterrupt() {
    g_immediate = 0;
}

OrderlyStop::OrderlyStop() {
    if (pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Failure(kExitLocal, std::string("cannot create a pipe: ") + std::strerror(errno));
    // The count is reset before orderly mode is switched on. A signal that comes before g_orderly
    // is set takes the ordinary path and sets g_interrupted, which is checked next.
    g_stops = 0;
    g_orderly = 1;
    // Replays an earlier signal as the first orderly one, so Fd() is readable at once.
    if (g_interrupted != 0)  // a signal just before
        OnOrderlySignal();
}

OrderlyStop::~OrderlyStop() {
    g_orderly = 0;
    close(g_stopPipe[0]);
    close(g_stopPipe[1]);
}

int OrderlyStop::Fd() const {
    return g_stopPipe[0];
}

bool OrderlyStop::Requested() {
    return g_stops != 0;
}

void RemoveOnInterrupt(const std::string &path) {
    // A path of 4096 bytes or more is ignored. The copy includes the terminating '\0'.
    if (path.size() < sizeof g_removeOnInterrupt)
        std::memcpy(g_removeOnInterrupt, path.c_str(), path.size() + 1);
}

LastAct::LastAct(std::function<void()> act) : act_(std::move(act)) {
    // Blocking, unlike the other pipes, so that Wait sleeps in read until a byte comes.
    if (pipe2(g_lastActPipe, O_CLOEXEC) != 0)
        throw Failure(kExitLocal, std::string("cannot create a pipe: ") + std::strerror(errno));
    thread_ = std::thread(&LastAct::Wait, this);
    // Set only after the thread exists, so the handler writes to this pipe only when a reader is
    // waiting.
    g_lastActReady = 1;
}

LastAct::~LastAct() {
    // Cleared first, so a signal from now on takes the exit path. The 0 byte lets Wait return
    // without acting.
    g_lastActReady = 0;
    WriteByte(g_lastActPipe[1], 0);
    thread_.join();
    close(g_lastActPipe[0]);
    close(g_lastActPipe[1]);
}

void LastAct::Wait() {
    BlockSignalsInThisThread();
    char byte = 0;
    while (read(g_lastActPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    // 1 comes only from the handler. A 0 from the destructor, or a read that fails or reaches end
    // of file, leaves the byte not 1 and returns.
    if (byte != 1)
        return;
    static const char message[] = "orvo: interrupted again: ending once the report is written\n";
    ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    (void)ignored;
    act_();
    _exit(kExitInterrupted);
}

void BlockSignalsInThisThread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace orvocli
