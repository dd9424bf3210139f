#pragma once
// The ranges of the values of a legacy configuration document. A number its block word cannot
// hold used to be clamped by the encoding, or cut to the width of the device's parameter, and
// the device then held a value nobody asked for (a deadband of -0.1 as 0.1505). An upload is
// checked against the ranges before anything is written:
// - the legacy motor controller and the legacy follower ("ferrik b", "gandel b"): the words
//   their firmware keeps as written (legacy_value_ranges_table.def), within the coding's own;
// - the integrated motor controller's group tree ("ferrik q"): each coding's own range (a
//   reverse output -1..0, a count not below 0, a gain within its 32 bits);
// - the other trees pass their numbers through as the device's own, unchecked.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kyvo::vireon::diagnostics::config2 {

// The first value the upload names (groups in document order, keys in the document's order)
// whose number is outside the range its group gives it, told as a sentence for the desktop
// tool's user that names the value and its range; nothing when every number is within its
// range. A value given as `held` shows it (the same group and key, the same number or block
// word) is not checked: it goes back as the device holds it. Values of another kind, groups
// and keys the tree does not read, and malformed parts are left to the tree. `lowerModel` is
// the lower-cased model text.
std::optional<std::string> FindValueOutsideRange(std::string_view lowerModel, const nlohmann::json& upload,
                                                 const nlohmann::json& held);

}  // namespace kyvo::vireon::diagnostics::config2
