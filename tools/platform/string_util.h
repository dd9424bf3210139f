#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

// Case conversion, bounded copies into fixed buffers and simple tokenising. The bounded
// copies never write outside the sizes they are given; a size of 0 or a null pointer
// makes them write nothing.
namespace kyvo::vireon::string_util {

KYVO_EXPORT std::string toLower(std::string_view text);
KYVO_EXPORT std::string toUpper(std::string_view text);
KYVO_EXPORT void makeLower(std::string& text);
KYVO_EXPORT void makeUpper(std::string& text);
KYVO_EXPORT int strcmp_nocase(const char* a, const char* b);

KYVO_EXPORT int safe_copyDoubles(double* dest, std::span<const double> src, int capacity);
KYVO_EXPORT uint64_t safe_memcpy(void* dest, const void* src, uint64_t destSize, uint64_t srcSize);

// Writes exactly `size` bytes: at most size - 1 characters, then zero bytes.
KYVO_EXPORT char* safe_strcpy(char* dest, const char* src, uint64_t size);
// As above with the smaller of the two sizes.
KYVO_EXPORT char* safe_strcpy(char* dest, const char* src, uint64_t destSize, uint64_t srcSize);
KYVO_EXPORT char* safe_strcat(char* dest, const char* src, uint64_t size);
KYVO_EXPORT char* safe_strcat(char* dest, const char* src, uint64_t size, uint64_t srcLimit);

// Tokenises in place; runs of delimiters count as one. See string_util.cpp.
KYVO_EXPORT char* safe_strtok(char** cursor, const char* delimiters);
KYVO_EXPORT std::vector<std::string> string_split(const std::string& text, char delimiter);

}  // namespace kyvo::vireon::string_util
