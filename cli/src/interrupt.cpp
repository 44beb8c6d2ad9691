#include "interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace orvocli {

namespace {

int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_immediate = 0;

void OnSignal(int) {
    const int saved = errno;
    g_interrupted = 1;
    if (g_immediate != 0) {
        static const char message[] = "orvo: interrupted\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(130);
    }
    const char byte = 1;
    ssize_t ignored = write(g_pipe[1], &byte, 1);
    (void)ignored;
    errno = saved;
}

}  // namespace

void InstallInterruptHandlers() {
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("orvo: pipe");
        std::_Exit(4);
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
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
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        pollfd fd = {InterruptFd(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000 * 1000)));
    }
}

ImmediateInterrupt::ImmediateInterrupt() {
    g_immediate = 1;
    if (g_interrupted != 0) {
        // A signal that came before: end now, as it would have.
        static const char message[] = "orvo: interrupted\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
        (void)ignored;
        _exit(130);
    }
}

ImmediateInterrupt::~ImmediateInterrupt() {
    g_immediate = 0;
}

}  // namespace orvocli
