#pragma once
// Distinct field values for request tests, and the export parameters they are expected in.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "controls/control_request.h"
#include "export_recorder.h"
#include "signals/rgbw_color.h"

namespace kyvo::test {

namespace signals = vireon6::signals;

// Distinct field values in the order they are asked for. Flags follow bit `pass` of their
// position, so over a few passes every flag has a pattern of its own.
class Marks {
 public:
  explicit Marks(int pass) : pass_(pass) {}
  double F64() { return 0.25 + 1.5 * next_++; }
  bool BOOL() { return ((next_++ >> pass_) & 1) != 0; }
  int32_t I32() {
    const int32_t n = next_++;
    return n % 2 == 0 ? 1000 + n : -1000 - n;
  }
  template <typename Value>
  Value Enum() {
    return Value{int32_t{40} + next_++};
  }
  signals::RGBWColor Color() {
    const int n = next_++;
    return signals::RGBWColor{static_cast<uint8_t>(200 + n), static_cast<uint8_t>(128 + n), static_cast<uint8_t>(n),
                              static_cast<uint8_t>(255 - n)};
  }

 private:
  int pass_;
  int next_ = 0;
};

using Params = std::map<std::string, std::string>;
inline void Expect(Params& p, const char* name, double v) { p[name] = ParamText(v); }
inline void Expect(Params& p, const char* name, bool v) { p[name] = ParamText(v); }
inline void Expect(Params& p, const char* name, int32_t v) { p[name] = ParamText(v); }
template <typename Value>
inline void Expect(Params& p, const char* name, const Value& v) {
  p[name] = ParamText(int32_t{v.value});
}
inline void Expect(Params& p, const char* name, const signals::RGBWColor& c) {
  const std::string n = name;
  p[n + "Red"] = ParamText(int32_t{c.Red});
  p[n + "Green"] = ParamText(int32_t{c.Green});
  p[n + "Blue"] = ParamText(int32_t{c.Blue});
  p[n + "White"] = ParamText(int32_t{c.White});
}

inline constexpr uint32_t kMarkedHash = 0x00ABCDEFu;

// Sends `request` to "bus7" and device kMarkedHash with the export answering a status chosen
// by `pass`, and expects that status back and exactly one call of export `name` whose
// parameters are `expected` (network and device hash added here), none twice; that call.
inline ExportCall SendForOneCall(const vireon6::controls::ControlRequest& request,
                                 std::shared_ptr<vireon6::controls::ControlRequest>& applied, int pass,
                                 const std::string& name, Params expected) {
  expected["network"] = "bus7";
  expected["deviceHash"] = ParamText(kMarkedHash);
  SetExportResult(-3000 - pass);
  EXPECT_EQ(request.SendRequest("bus7", kMarkedHash, applied), -3000 - pass);
  SetExportResult(0);
  std::vector<ExportCall> calls = TakeExportCalls();
  EXPECT_EQ(calls.size(), 1u);
  if (calls.empty()) return {};
  EXPECT_EQ(calls[0].name, name);
  EXPECT_EQ(Params(calls[0].params.begin(), calls[0].params.end()), expected);
  EXPECT_EQ(calls[0].params.size(), expected.size()) << "no parameter twice";
  return calls[0];
}

#define T_MARK_F64 F64
#define T_MARK_BOOL BOOL
#define T_MARK_I32 I32
#define T_MARK_ENUM(T) Enum<signals::T>
#define T_MARK_COLOR Color
// A field's marked value as a constructor argument, in a table's field order.
#define T_ARG(Name, Kind, Suffix, Default) , marks.T_MARK_##Kind()

}  // namespace kyvo::test
