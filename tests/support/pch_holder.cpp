// Owns the precompiled header that every test program reuses; it has no tests of its own.
#include <gtest/gtest.h>
