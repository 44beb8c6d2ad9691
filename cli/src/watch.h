// search --watch: a live list of the devices, kept by repeated searches and
// printed as events, one line each: "found" for a new device, "changed" when
// what it reports changes, "lost" once it missed two searches in a row.
#ifndef BRISEL_CLI_WATCH_H
#define BRISEL_CLI_WATCH_H

#include "commands.h"

namespace orvocli {

// One search every intervalSeconds until interrupted or until --total. Returns
// the exit status; throws Failure (status 3) when no device ever answered.
int RunWatch(const GlobalOptions &global, double intervalSeconds);

}  // namespace orvocli

#endif
