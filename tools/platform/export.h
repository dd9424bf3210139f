#pragma once
// Symbol visibility of the tools library. Everything is built with default visibility;
// the macros mark what is part of the library's interface so a reader sees it at once.
#define KYVO_EXPORT __attribute__((visibility("default")))
#define KYVO_C_EXPORT extern "C" KYVO_EXPORT
