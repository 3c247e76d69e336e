#pragma once

#include <cstdio>
#include <cstdlib>

// A property of a parser that an input broke: the fuzzer and the corpus runner both take the abort
// as a crash and keep the input.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);  \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)
