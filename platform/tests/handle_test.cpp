// Every function of the layer given a handle that names nothing of the kind
// it wants — null, made up, closed, or of another kind — fails cleanly.
#include "support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using pftest::Handle;

namespace {

// The order of the values matches both kKindNames and the of array in LiveObjects; kKinds is their
// count.
enum Kind { Mutex, Event, Timer, Thread, Window, kKinds };
const char *const kKindNames[kKinds] = {"mutex", "event", "timer", "thread", "window"};

// accepts lists the kinds on which the operation would succeed, and OtherKindsFailEveryFunction
// skips those kinds.
struct Operation {
    const char *name;
    std::vector<Kind> accepts;  // kinds it works on
    bool (*failsOn)(PfHandle);  // runs it; true when it failed as it should
};

// Each check matches its function's failure value: PF_WAIT_FAILED for PfWait, 0 for PfWindowExists
// (which maps With's -1 to 0), and -1 for the others.
const std::vector<Operation> kOperations = {
    {"PfWait",
     {Event, Timer, Thread},
     [](PfHandle h) {
         return PfWait(h, 0) == PF_WAIT_FAILED;
     }},
    {"PfMutexLock",
     {Mutex},
     [](PfHandle h) {
         return PfMutexLock(h) == -1;
     }},
    {"PfMutexUnlock",
     {Mutex},
     [](PfHandle h) {
         return PfMutexUnlock(h) == -1;
     }},
    {"PfEventSet",
     {Event},
     [](PfHandle h) {
         return PfEventSet(h) == -1;
     }},
    {"PfEventReset",
     {Event},
     [](PfHandle h) {
         return PfEventReset(h) == -1;
     }},
    {"PfTimerSet",
     {Timer},
     [](PfHandle h) {
         // -10000 units of 100 ns is a valid 1 ms delay, so a failure can only come from the
         // handle and not from the dueTime > 0 check.
         return PfTimerSet(h, -10000) == -1;
     }},
    {"PfTimerCancel",
     {Timer},
     [](PfHandle h) {
         return PfTimerCancel(h) == -1;
     }},
    {"PfWindowExists",
     {Window},
     [](PfHandle h) {
         return PfWindowExists(h) == 0;
     }},
    {"PfWindowPostMessage",
     {Window},
     [](PfHandle h) {
         return PfWindowPostMessage(h, 1, 2, 3) == -1;
     }},
    {"PfWindowGetMessage",
     {Window},
     [](PfHandle h) {
         PfMessage out{};
         // A non-null out means the call cannot fail at the null-pointer check before it reaches
         // the handle.
         return PfWindowGetMessage(h, &out, 0) == -1;
     }},
    {"PfWindowNotifyDescriptor",
     {Window},
     [](PfHandle h) {
         return PfWindowNotifyDescriptor(h) == -1;
     }},
    // Closing last: it would end the object for the operations after it.
    {"PfClose",
     {Mutex, Event, Timer, Thread, Window},
     [](PfHandle h) {
         return PfClose(h) == -1;
     }},
};

// Keeps the thread object alive and unfinished until the stop event is set.
void BlockUntilSet(void *event) {
    PfWait(static_cast<PfHandle>(event), PF_INFINITE);
}

// One live object of every kind; the thread runs until the set is dropped.
struct LiveObjects {
    // stop is declared before of, so it exists by the time the thread receives its handle, because
    // members are initialized in the order they are declared.
    Handle stop{PfEventCreate()};
    PfHandle of[kKinds] = {PfMutexCreate(), PfEventCreate(), PfTimerCreate(),
                           PfThreadCreate(&BlockUntilSet, stop.get()), PfWindowCreate()};
    // The thread is let go and waited for before the handles are closed, so closing the thread
    // handle finds it finished and joins it. Handles that were already closed just fail their
    // second close.
    ~LiveObjects() {
        PfEventSet(stop);
        PfWait(of[Thread], PF_INFINITE);
        for (PfHandle h : of)
            PfClose(h);
    }
};

// For a thread, waiting until it finishes means its close joins it rather than detaching it. The
// returned handle is already closed, and the destructor's second close of it fails harmlessly.
PfHandle Closed(Kind kind) {
    LiveObjects live;
    PfHandle handle = live.of[kind];
    if (kind == Thread) {
        PfEventSet(live.stop);
        PfWait(handle, PF_INFINITE);
    }
    PfClose(handle);
    return handle;
}

}  // namespace

TEST(Handles, GarbageFailsEveryFunction) {
    int onStack = 0;
    auto onHeap = std::make_unique<long>(0);
    std::vector<std::pair<std::string, PfHandle>> garbage = {
        {"null", nullptr},
        {"one", reinterpret_cast<PfHandle>(uintptr_t{1})},
        {"all bits", reinterpret_cast<PfHandle>(UINTPTR_MAX)},
        {"stack address", reinterpret_cast<PfHandle>(&onStack)},
        {"heap address", reinterpret_cast<PfHandle>(onHeap.get())},
    };
    // Adds a closed handle of every kind to the garbage list.
    for (int kind = 0; kind < kKinds; ++kind)
        garbage.emplace_back(std::string("closed ") + kKindNames[kind], Closed(static_cast<Kind>(kind)));

    for (const Operation &operation : kOperations) {
        for (const auto &[name, handle] : garbage)
            EXPECT_TRUE(operation.failsOn(handle)) << operation.name << " on " << name;
    }
}

// Each operation runs against every live object of a kind it does not accept.
TEST(Handles, OtherKindsFailEveryFunction) {
    LiveObjects live;
    for (PfHandle h : live.of)
        ASSERT_NE(h, nullptr);
    for (const Operation &operation : kOperations) {
        for (int kind = 0; kind < kKinds; ++kind) {
            bool accepted = false;
            for (Kind k : operation.accepts)
                accepted = accepted || k == kind;
            if (!accepted) {
                EXPECT_TRUE(operation.failsOn(live.of[kind])) << operation.name << " on a " << kKindNames[kind];
            }
        }
    }
    // None of the failed calls harmed the objects.
    EXPECT_EQ(PfMutexLock(live.of[Mutex]), 0);
    EXPECT_EQ(PfMutexUnlock(live.of[Mutex]), 0);
    EXPECT_EQ(PfEventSet(live.of[Event]), 0);
    EXPECT_EQ(PfWait(live.of[Event], 0), PF_WAIT_SIGNALED);
    EXPECT_EQ(PfWindowExists(live.of[Window]), 1);
    // The thread is still blocked on stop, so a zero wait on it times out.
    EXPECT_EQ(PfWait(live.of[Thread], 0), PF_WAIT_TIMEOUT);
}

TEST(Handles, CloseWorksOnceOnEveryKind) {
    LiveObjects live;
    for (int kind = 0; kind < kKinds; ++kind) {
        if (kind == Thread)
            continue;  // closed in the destructor, once it has ended
        // The first close unregisters the handle; the second finds nothing and fails.
        EXPECT_EQ(PfClose(live.of[kind]), 0) << kKindNames[kind];
        EXPECT_EQ(PfClose(live.of[kind]), -1) << kKindNames[kind];
    }
}
