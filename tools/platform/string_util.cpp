/*
 * Small text and memory helpers that take explicit sizes and tolerate null pointers where they
 * accept raw ones. The copying helpers clamp the amount to the smaller of source and destination,
 * and the text forms reserve a byte for the terminator. The shorter overloads and the toLower and
 * toUpper copies delegate to one shared implementation each.
 */
#include "platform/string_util.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

namespace kyvo::vireon::string_util {

std::string toLower(std::string_view text) {
  std::string out(text);
  makeLower(out);
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  makeUpper(out);
  return out;
}

void makeLower(std::string& text) {
  // The cast to unsigned char matters: passing tolower a negative char other than EOF is
  // undefined.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

void makeUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

int strcmp_nocase(const char* a, const char* b) {
  // Null sorts before any text, and two nulls compare equal.
  if (a == nullptr || b == nullptr) return (a == b) ? 0 : (a == nullptr ? -1 : 1);
  return ::strcasecmp(a, b);
}

int safe_copyDoubles(double* dest, std::span<const double> src, int capacity) {
  if (dest == nullptr || capacity <= 0) return 0;
  // The count is capped before narrowing, so a huge span cannot turn into a negative int.
  const int64_t available = static_cast<int64_t>(std::min<size_t>(src.size(), INT32_MAX));
  const int n = static_cast<int>(std::min<int64_t>(available, capacity));
  if (n > 0) std::memmove(dest, src.data(), static_cast<size_t>(n) * sizeof(double));
  return n;
}

uint64_t safe_memcpy(void* dest, const void* src, uint64_t destSize, uint64_t srcSize) {
  if (dest == nullptr || src == nullptr) return 0;
  const uint64_t n = std::min(destSize, srcSize);
  // memmove permits the two ranges to overlap.
  if (n > 0) std::memmove(dest, src, n);
  return n;
}

char* safe_strcpy(char* dest, const char* src, uint64_t size) {
  if (dest == nullptr || size == 0) return dest;
  uint64_t i = 0;
  if (src != nullptr) {
    for (; i < size - 1 && src[i] != '\0'; ++i) dest[i] = src[i];
  }
  // Zeroes the whole remainder, not just one terminator: "ab" with size 5 writes two characters
  // and three zero bytes.
  std::memset(dest + i, 0, size - i);
  return dest;
}

char* safe_strcpy(char* dest, const char* src, uint64_t destSize, uint64_t srcSize) {
  return safe_strcpy(dest, src, std::min(destSize, srcSize));
}

char* safe_strcat(char* dest, const char* src, uint64_t size, uint64_t srcLimit) {
  if (dest == nullptr || src == nullptr || size == 0) return dest;
  const uint64_t used = ::strnlen(dest, size);
  // Covers a full buffer and one with no terminator within size; it also keeps the subtraction
  // below from wrapping. With size 8 and "abc" in dest, room is 4.
  if (used >= size - 1) return dest;
  const uint64_t room = std::min(size - 1 - used, srcLimit);
  uint64_t i = 0;
  for (; i < room && src[i] != '\0'; ++i) dest[used + i] = src[i];
  dest[used + i] = '\0';
  return dest;
}

char* safe_strcat(char* dest, const char* src, uint64_t size) {
  return safe_strcat(dest, src, size, UINT64_MAX);
}

// Cuts the text in place and moves the cursor past the whole run of delimiters. "a,,b" with ","
// yields "a", then "b" with the cursor set to null, then null. Text that is empty or all
// delimiters yields one empty token.
char* safe_strtok(char** cursor, const char* delimiters) {
  if (cursor == nullptr || delimiters == nullptr || *cursor == nullptr) return nullptr;
  char* token = *cursor;
  for (;;) {
    if (*token == '\0') {
      *cursor = nullptr;
      return token;
    }
    char* p = token;
    bool cut = false;
    for (; *p != '\0'; ++p) {
      const bool isDelimiter = std::strchr(delimiters, *p) != nullptr && *delimiters != '\0';
      if (isDelimiter) {
        *p = '\0';
        cut = true;
      } else if (cut) {
        break;
      }
    }
    if (*p == '\0') {
      // The text ended during the scan.
      *cursor = nullptr;
      return token;
    }
    *cursor = p;
    if (*token != '\0') return token;
    token = p;  // leading delimiters: the next non-delimiter starts the token
  }
}

// Empty items between delimiters are kept, but a trailing delimiter adds none: "a,,b," gives "a",
// "", "b". Empty text gives an empty vector.
std::vector<std::string> string_split(const std::string& text, char delimiter) {
  std::vector<std::string> items;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, delimiter)) items.push_back(item);
  return items;
}

}  // namespace kyvo::vireon::string_util
