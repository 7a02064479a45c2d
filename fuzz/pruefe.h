// The fuzz targets' check of a property: a violated one names its
// condition and line, then aborts, which libFuzzer reports as a finding
// with the input kept.
#pragma once

#include <cstdio>
#include <cstdlib>

#define PRUEFE(bedingung)                                                        \
  do {                                                                           \
    if (!(bedingung)) {                                                          \
      std::fprintf(::stderr, "verletzt: %s (Zeile %d)\n", #bedingung, __LINE__); \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
