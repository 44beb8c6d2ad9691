// Soak of the search, run inside a private network lab (root): cycles of
// open, search, take, close, in each form of the search (synchronous, and
// asynchronous with a callback, a posted message and an event), against one
// simulator playing a few devices. Every so many cycles it prints the
// process's open descriptors, threads and resident memory, which must stay
// flat, and how many cycles missed a device.
//
// Usage: search_soak [--cycles N] [--every N] [--devices N]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <string>

#include <orvo/orvo.h>
#include <orvo/platform.h>

#include "families.h"
#include "lab.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int cycles = 2000;
    int every = 250;
    int devices = 10;
};

// A field of /proc/self/status ("Threads", "VmRSS"), as a number.
long StatusField(const std::string &name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

void Report(const char *form, int cycle, int missed) {
    std::printf("   %-10s %7d %6d %8ld %10ld %7d\n", form, cycle, labtest::OpenDescriptors(), StatusField("Threads"),
                StatusField("VmRSS"), missed);
    std::fflush(stdout);
}

std::atomic<int> callbacks{0};

void CountCallback(OrvoHandle, uintptr_t) {
    callbacks.fetch_add(1);
}

// Takes every queued result; returns how many.
int TakeAll(OrvoHandle handle) {
    DeviceRecord records[64];
    int taken = 0;
    int32_t got = 0;
    while ((got = OrvoGetSearchResults(handle, records, 64)) > 0) {
        taken += got;
    }
    return taken;
}

// Waits until count results are queued (at most 2 s); returns the count then.
int32_t WaitForResults(OrvoHandle handle, int32_t count) {
    const auto start = Clock::now();
    int32_t now = OrvoGetSearchResultCount(handle);
    while (now < count && Clock::now() - start < std::chrono::seconds(2)) {
        PfSleep(1);
        now = OrvoGetSearchResultCount(handle);
    }
    return now;
}

enum class Form { SYNC, CALLBACK, MESSAGE, EVENT };

// One cycle: open, search, take, close. Returns the number of devices found.
int Cycle(Form form, int devices) {
    OrvoHandle handle = OrvoOpenByGuid(&APP_GUID);
    if (handle == nullptr) {
        return -1;
    }
    int found = 0;
    switch (form) {
    case Form::SYNC:
        if (OrvoStartSyncSearchEx(handle, 30, 2000) >= 0) {
            found = TakeAll(handle);
        }
        break;
    case Form::CALLBACK:
        if (OrvoStartAsyncSearchCallback(handle, CountCallback, 0) == 0) {
            WaitForResults(handle, devices);
            found = TakeAll(handle);
        }
        break;
    case Form::MESSAGE: {
        PfHandle window = PfWindowCreate();
        if (OrvoStartAsyncSearchMessage(handle, window, 0x8001, 0) == 0) {
            PfMessage message{};
            PfWindowGetMessage(window, &message, 2000);
            WaitForResults(handle, devices);
            found = TakeAll(handle);
        }
        OrvoClose(handle);  // stops the search before the window goes
        handle = nullptr;
        PfClose(window);
        break;
    }
    case Form::EVENT: {
        PfHandle event = PfEventCreate();
        if (OrvoStartAsyncSearchEvent(handle, event) == 0) {
            PfWait(event, 2000);
            WaitForResults(handle, devices);
            found = TakeAll(handle);
        }
        OrvoClose(handle);
        handle = nullptr;
        PfClose(event);
        break;
    }
    }
    if (handle != nullptr) {
        OrvoClose(handle);  // an asynchronous search is stopped by the close
    }
    return found;
}

bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || i + 1 >= argc) {
            return false;
        }
        const long value = std::strtol(argv[++i], nullptr, 10);
        if (value <= 0 || value > 1000000) {
            return false;
        }
        if (arg == "--cycles") {
            options.cycles = static_cast<int>(value);
        } else if (arg == "--every") {
            options.every = static_cast<int>(value);
        } else if (arg == "--devices") {
            options.devices = static_cast<int>(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: search_soak [--cycles N] [--every N] [--devices N]\n"
                     "Runs inside a private network lab that it builds (needs root).\n");
        return 2;
    }
    try {
        labtest::Lab lab(1);
        lab.StartSimulator(1, {"--count", std::to_string(options.devices)});
        std::printf("Soak: %d cycles of open, search, take, close in each form; %d devices answer\n", options.cycles,
                    options.devices);
        std::printf("   %-10s %7s %6s %8s %10s %7s\n", "form", "cycle", "fds", "threads", "rss KiB", "missed");
        Report("start", 0, 0);
        const struct {
            const char *name;
            Form form;
        } forms[] = {
            {"sync", Form::SYNC}, {"callback", Form::CALLBACK}, {"message", Form::MESSAGE}, {"event", Form::EVENT}};
        const auto start = Clock::now();
        for (const auto &form : forms) {
            int missed = 0;
            for (int cycle = 1; cycle <= options.cycles; ++cycle) {
                if (Cycle(form.form, options.devices) != options.devices) {
                    ++missed;
                }
                if (cycle % options.every == 0 || cycle == options.cycles) {
                    Report(form.name, cycle, missed);
                }
            }
        }
        std::printf("   %d cycles in %.1f s; %d notifications by callback\n", 4 * options.cycles,
                    std::chrono::duration<double>(Clock::now() - start).count(), callbacks.load());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "search_soak: %s\n", error.what());
        return 1;
    }
    return 0;
}
