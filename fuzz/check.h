// The check of the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken expectation is a fault like a crash: report it and abort, so that
// libFuzzer keeps the input and the replay test fails.
#define FUZZ_CHECK(condition)                                                                        \
    do {                                                                                             \
        if (!(condition)) {                                                                          \
            std::fprintf(stderr, "%s:%d: expectation failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                            \
        }                                                                                            \
    } while (false)
