// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <cstdio>

// A broken property ends the run the way a crash does, so libFuzzer keeps the input that broke
// it. The message says which property it was.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "property broken: %s (%s, %s:%d)\n", what, #condition, __FILE__,  \
                         __LINE__);                                                                \
            __builtin_trap();                                                                      \
        }                                                                                          \
    } while (false)
