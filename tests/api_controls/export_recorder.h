#pragma once
// A recording build of the control exports: each call is kept with the name and value of every
// parameter, in parameter order, and answers a status the test chooses.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kyvo::test {

struct ExportCall {
  std::string name;  // the export's suffix after c_kyvo_vireon6_RequestControl ("Empty" included)
  std::vector<std::pair<std::string, std::string>> params;

  // The value text of a parameter; "<missing>" when the export has none of that name.
  std::string Param(std::string_view param) const;
};

// Texts of parameter values, exact: doubles as their bit pattern, flags as true/false.
std::string ParamText(double value);
std::string ParamText(bool value);
std::string ParamText(int32_t value);
std::string ParamText(uint32_t value);

// The calls since the last Take, oldest first, then forgotten.
std::vector<ExportCall> TakeExportCalls();
// The status every export answers from now on (0 at start).
void SetExportResult(int32_t status);
// While off, the exports only count their calls and answer, allocating nothing (on at start).
void SetExportRecording(bool on);
// Calls of any export since program start, recorded or not.
uint64_t ExportCallCount();

}  // namespace kyvo::test
