/*
 * Turns status values into names and descriptions through one constant table built from
 * status_codes_table.def. Both getters search it with Find, which relies on the ascending order
 * checked at compile time. The stream operator and the C export get their texts from those
 * getters.
 */
#include "platform/status_code.h"

#include <ostream>

#include "platform/string_util.h"

namespace kyvo::vireon {

namespace {

struct StatusRow {
  int32_t value;
  const char* name;
  const char* description;
};

// Sorted by value (the table is written in ascending order), so a lookup is a binary search.
constexpr StatusRow kRows[] = {
#define KYVO_STATUS_CODE(value, name, description) {value, #name, description},
#include "platform/status_codes_table.def"
#undef KYVO_STATUS_CODE
};

// Equal neighbours fail too, so one value cannot have two rows.
constexpr bool RowsAreSorted() {
  for (size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i - 1].value >= kRows[i].value) return false;
  }
  return true;
}
static_assert(RowsAreSorted(), "status_codes_table.def must be in ascending order of value");

// Narrows to the first row not below value. With rows -2, 0, 3 and value 0, lo..hi goes 0..3,
// 0..1, 1..1 and row 1 matches. A value above the last row ends at the table size, hence the
// bounds test.
const StatusRow* Find(int32_t value) noexcept {
  size_t lo = 0;
  size_t hi = std::size(kRows);
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (kRows[mid].value < value) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return (lo < std::size(kRows) && kRows[lo].value == value) ? &kRows[lo] : nullptr;
}

}  // namespace

const char* StatusCode::GetName() const noexcept {
  const StatusRow* row = Find(value_);
  return row ? row->name : kStatusNameNotFound;
}

const char* StatusCode::GetDescription() const noexcept {
  const StatusRow* row = Find(value_);
  return row ? row->description : kStatusDescriptionNotFound;
}

int StatusCodeCount() noexcept { return static_cast<int>(std::size(kRows)); }

std::ostream& operator<<(std::ostream& os, StatusCode code) {
  return os << code.GetName() << ": " << code.GetDescription();
}

}  // namespace kyvo::vireon

const char* c_kyvo_vireon_get_status_string(int32_t code, char* buf, uint32_t len) {
  using kyvo::vireon::StatusCode;
  // Nowhere to write: answer with the invalid-parameter status's own name, a constant.
  if (buf == nullptr || len == 0) return StatusCode(StatusCode::InvalidParamValue).GetName();
  // An unknown code copies the not-found text; a name longer than len - 1 characters is cut.
  kyvo::vireon::string_util::safe_strcpy(buf, StatusCode(code).GetName(), len);
  return buf;
}
