/*
 * Orvo platform layer (liborvo-platform): the kernel objects the Orvo
 * discovery library relies on — re-entrant mutexes, auto-reset events,
 * one-shot waitable timers, threads, message windows — plus pointer-argument
 * checks. <orvo/orvo.h> includes this header: the window and event handles
 * that an asynchronous search notifies are made here.
 *
 * Every object is named by an opaque pointer-sized handle. Handles are looked
 * up in a registry before use, so any value (null, closed, garbage) passed to
 * a function of this layer fails cleanly instead of being dereferenced.
 *
 * Return conventions: creators return a handle or null; operations return
 * 0 on success and -1 on failure; tests return 1 or 0.
 */
#ifndef ORVO_PLATFORM_H
#define ORVO_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

#if defined(PF_BUILDING)
#define PF_API __attribute__((visibility("default")))
#else
#define PF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle of any kernel object of this layer. Null means none. */
typedef struct PfObject *PfHandle;

/* Time limit of a wait, in milliseconds; PF_INFINITE waits without limit. */
#define PF_INFINITE 0xFFFFFFFFu

/* Results of PfWait. */
#define PF_WAIT_SIGNALED 0
#define PF_WAIT_TIMEOUT 1
#define PF_WAIT_FAILED (-1)

/* Closes any object of this layer; unknown or null handles are ignored.
 * Returns 0 when an object was closed, -1 otherwise. From then on every
 * function fails for the handle, and waits on the object that are still in
 * progress in other threads end with failure (PF_WAIT_FAILED, or -1 from
 * PfMutexLock and PfWindowGetMessage). A thread handle's close does not stop
 * the thread. A window's close makes PfWindowExists report 0. */
PF_API int PfClose(PfHandle object);

/* Waits until the object is signalled or timeoutMs has passed.
 * Events and timers are auto-reset: a successful wait consumes the signal.
 * A thread is signalled once its function has returned (and stays so).
 * timeoutMs 0 polls without waiting. Returns PF_WAIT_SIGNALED,
 * PF_WAIT_TIMEOUT, or PF_WAIT_FAILED for an unknown handle or a kind that
 * cannot be waited on (mutex, window). */
PF_API int PfWait(PfHandle object, uint32_t timeoutMs);

/* --- Re-entrant mutex ------------------------------------------------- */
PF_API PfHandle PfMutexCreate(void);
/* Takes the mutex, waiting without limit; the owning thread may take it
 * again and must release it as often. -1 if the mutex is closed meanwhile. */
PF_API int PfMutexLock(PfHandle mutex);
/* Releases once; -1 if the calling thread does not own it. */
PF_API int PfMutexUnlock(PfHandle mutex);

/* --- Auto-reset event ------------------------------------------------- */
/* Created unsignalled. */
PF_API PfHandle PfEventCreate(void);
/* Signals the event; one wait (or poll) consumes it. Setting a signalled
 * event leaves it signalled once. */
PF_API int PfEventSet(PfHandle event);
/* Clears the event without waiting. */
PF_API int PfEventReset(PfHandle event);
/* A descriptor that polls readable exactly while the event is signalled, so
 * that a thread can wait for the event and for sockets in one poll. Made on
 * the first call; the event then holds it until it is closed. -1 for an
 * unknown event or when no descriptor can be made. Owned by the event: do
 * not close, read or write it. Its readiness does not consume the signal; a
 * wait on the event does, as before. It is closed with the event, so stop
 * watching it before closing the event. */
PF_API int PfEventDescriptor(PfHandle event);

/* --- One-shot auto-reset waitable timer ------------------------------- */
/* Created not armed. */
PF_API PfHandle PfTimerCreate(void);
/* Arms the timer to fire once, dueTime from now. dueTime is in units of
 * 100 ns and must be negative or zero (relative; 0 fires at once); a positive
 * value gives -1. Re-arming replaces the earlier due time and clears a firing
 * that has not been consumed yet. Due times beyond 2^60 ns (about 36 years)
 * count as that. Timers run on the monotonic clock. */
PF_API int PfTimerSet(PfHandle timer, int64_t dueTime);
/* Disarms the timer; a firing already signalled stays until consumed. */
PF_API int PfTimerCancel(PfHandle timer);

/* --- Thread ------------------------------------------------------------ */
typedef void (*PfThreadStart)(void *argument);
/* Starts a thread running start(argument) at once; null if it cannot or if
 * start is null. Wait on the handle for its end, then close it. Closing the
 * handle of a thread that still runs detaches it: the thread runs on and
 * leaves by itself. */
PF_API PfHandle PfThreadCreate(PfThreadStart start, void *argument);
/* Suspends the calling thread for ms milliseconds; 0 only yields. */
PF_API void PfSleep(uint32_t ms);

/* --- Message window ----------------------------------------------------- */
/* A window is a message queue that any thread may post to and that its
 * owner reads. For event-loop integration it offers a file descriptor that
 * is readable while messages are waiting. */
typedef struct PfMessage {
    PfHandle window;
    uint32_t message;
    uintptr_t wParam;
    uintptr_t lParam;
} PfMessage;

PF_API PfHandle PfWindowCreate(void);
/* 1 while the window exists (created and not yet closed), else 0. */
PF_API int PfWindowExists(PfHandle window);
/* Queues a message without waiting for the window's owner; -1 when the
 * window does not exist, or when 10000 messages already wait in its queue. */
PF_API int PfWindowPostMessage(PfHandle window, uint32_t message, uintptr_t wParam, uintptr_t lParam);
/* Takes the oldest waiting message: 1 when one was taken, 0 when none came
 * within timeoutMs, -1 for an unknown window or a null output. */
PF_API int PfWindowGetMessage(PfHandle window, PfMessage *out, uint32_t timeoutMs);
/* A descriptor that polls readable while the queue is not empty; -1 for an
 * unknown window. Owned by the window: do not close or read it. An event
 * loop watches it for readability and then takes messages with timeout 0
 * until none is left. It is closed with the window, so stop watching it
 * before closing the window. */
PF_API int PfWindowNotifyDescriptor(PfHandle window);

/* --- Pointer argument checks ------------------------------------------ */
/* The checks never load from or store to the memory they test: they ask the
 * kernel, so no address makes them fault, and sanitizers see no access. A
 * null pointer, and a range that wraps around the end of the address space,
 * always fail. Like any such test, the answer holds only until another
 * thread changes the mappings. */

/* 1 when the length bytes at p can be read (length 0: p non-null): every
 * page that the range touches is mapped readable and can be faulted in. */
PF_API int PfCanRead(const void *p, size_t length);
/* 1 when the length bytes at p can be written (length 0: p non-null): every
 * page that the range touches is mapped with write permission and can be
 * faulted in. The kernel is asked to prepare the pages for writing, which
 * stores nothing; kernels older than Linux 5.14 cannot do that, and there
 * only readability is checked. */
PF_API int PfCanWrite(void *p, size_t length);
/* 1 when the text at s can be read up to its terminating NUL or over its
 * first maxLength bytes, whichever comes first (maxLength 0: s non-null). */
PF_API int PfCanReadString(const char *s, size_t maxLength);

#ifdef __cplusplus
}
#endif

#endif
