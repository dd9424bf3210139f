#pragma once
// Symbol visibility of the tools library. Everything is built with default visibility;
// the macros mark what is part of the library's interface so a reader sees it at once.
//
// Headers that declare C exports are read by C programs as well (C11): they include this
// one, which brings the types those declarations use, and keep C++ to `__cplusplus` blocks.
#ifdef __cplusplus
#include <cstddef>
#include <cstdint>
#else
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#endif

#define KYVO_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define KYVO_C_EXPORT extern "C" KYVO_EXPORT
#else
#define KYVO_C_EXPORT KYVO_EXPORT
#endif
