/*
 * Expands the value table into run-time rows and holds the value classes to them: name lookup,
 * stream printer, serialised form and named constants. AllClasses turns the table into a list of
 * ClassRows, whose function pointers take a plain number, so one loop can put the same numbers to
 * every class. Further tests use texts and numbers written out by hand, so a mistake in the table
 * itself can also show. The rest pins down stream formatting, heap use, independence from the
 * global locale, and the object layout and conversions, the last two partly at compile time.
 */
#include "kyvo/vireon6/networking/signal_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <locale>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "support/alloc_counter.h"

namespace signals = kyvo::vireon6::signals;
using kyvo::vireon6::ISerializable;

namespace {

// A fresh stream for each call means default flags and zero width, so the result is the bare text
// the printer writes.
template <class Enum>
std::string Printed(Enum v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

struct Row {
  int32_t number;
  std::string text;
};

// Every class with its rows, straight from the table, plus a check per class that runs
// the class's own lookup, printer and constants.
struct ClassRows {
  std::string name;
  // Kept in table order with duplicates intact, so a number listed twice can still be noticed.
  std::vector<Row> rows;
  // The three pointers hide the class type behind a raw number, which lets a test loop over
  // classes that share no common template.
  std::string (*nameOf)(int32_t);
  std::string (*printed)(int32_t);
  std::string (*serialized)(int32_t);
};

// The table is included between the macro definitions and their #undefs, so the same names can be
// defined again with another meaning further down.
std::vector<ClassRows> AllClasses() {
  std::vector<ClassRows> all;
// The trailing comma makes each expansion one element of a braced list; the comma after the last
// element is allowed there.
#define KYVO_VALUE(id, number, text) Row{number, text},
// The lambdas capture nothing, which is what lets them convert to the plain function pointers in
// ClassRows. The last one calls Serialize through an ISerializable reference, so it checks the
// route taken by code that knows just the base.
#define KYVO_TEST_CLASS(cls, rows)                                                    \
  all.push_back({#cls,                                                                \
                 {KYVO_VALUE_UNPAREN rows},                                           \
                 [](int32_t n) { return std::string(signals::GetValueName(signals::cls{n})); }, \
                 [](int32_t n) { return Printed(signals::cls{n}); },                  \
                 [](int32_t n) {                                                      \
                   const signals::cls v{n};                                           \
                   const ISerializable& base = v;                                     \
                   return base.Serialize();                                           \
                 }});
// The rows expand to text with commas at top level. The added parentheses keep them together as
// one macro argument until KYVO_VALUE_UNPAREN is applied inside the class macro.
#define KYVO_VALUE_LIST(classes, rows) KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_TEST_CLASS)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_TEST_CLASS
#undef KYVO_VALUE
  return all;
}

// Both counts are needed: a class listed twice would keep the vector at 67 entries but shrink the
// set.
TEST(ValueEnumerations, SixtySevenDistinctClasses) {
  const auto all = AllClasses();
  std::set<std::string> names;
  for (const auto& c : all) names.insert(c.name);
  EXPECT_EQ(all.size(), 67u);
  EXPECT_EQ(names.size(), 67u);
}

TEST(ValueEnumerations, EveryNamedNumberPrintsItsNameAndEveryOtherInvalidValue) {
  for (const auto& c : AllClasses()) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.rows.empty());
    // Holds the numbers that have a name; the probing loop below uses it to tell which numbers
    // must give the fallback text.
    std::set<int32_t> named;
    for (const Row& row : c.rows) {
      SCOPED_TRACE(row.number);
      EXPECT_TRUE(named.insert(row.number).second) << "number listed twice";
      EXPECT_EQ(c.nameOf(row.number), row.text);
      EXPECT_EQ(c.printed(row.number), row.text);
      // A row with the fallback text could not be told apart from a number that has no name.
      EXPECT_NE(row.text, "Invalid Value");
    }
    // Every gap inside the list, the numbers around it, and the extremes.
    std::vector<int32_t> probes = {INT32_MIN, INT32_MIN + 1, -2, INT32_MAX - 1, INT32_MAX, 255};
    for (int32_t n = -1; n <= 40; ++n) probes.push_back(n);
    for (int32_t n : probes) {
      // Named numbers were compared with their row above, so just the unnamed ones are left to
      // check.
      if (named.count(n)) continue;
      SCOPED_TRACE(n);
      EXPECT_EQ(c.nameOf(n), "Invalid Value");
      EXPECT_EQ(c.printed(n), "Invalid Value");
    }
  }
}

TEST(ValueEnumerations, ClassConstantsCarryTheListedNumbers) {
// The cast brings a constant to the type of the listed number, and #id puts the constant's name in
// the failure message.
#define KYVO_VALUE(id, number, text) EXPECT_EQ(static_cast<int32_t>(Cls::id), number) << #id;
// The braces give each class its own scope, so the alias Cls can be declared again for the next
// class.
#define KYVO_TEST_CLASS(cls, rows) \
  {                                \
    using Cls = signals::cls;      \
    KYVO_VALUE_UNPAREN rows        \
  }
#define KYVO_VALUE_LIST(classes, rows) KYVO_VALUE_LIST_PER_CLASS(classes, (rows), KYVO_TEST_CLASS)
#include "kyvo/vireon6/networking/value_enums_table.def"
#undef KYVO_VALUE_LIST
#undef KYVO_TEST_CLASS
#undef KYVO_VALUE
  EXPECT_EQ(signals::NeutralModeValue{signals::NeutralModeValue::Brake}.value, 1);
  EXPECT_EQ(signals::MotorAlignmentValue::Opposed, 1);
  EXPECT_EQ(signals::ForwardLimitValue::ClosedToGround, 0);
  // Copy initialisation works here because a named constant converts to its class implicitly; a
  // plain int32_t does not, as the static_asserts near the end require.
  const signals::NeutralModeValue brake = signals::NeutralModeValue::Brake;
  EXPECT_TRUE(brake == signals::NeutralModeValue::Brake);
  EXPECT_TRUE(brake != signals::NeutralModeValue::Coast);
  // A default-constructed value holds 0, which for this class is the number of Coast and not an
  // unnamed number.
  EXPECT_EQ(signals::NeutralModeValue{}.value, 0);
}

// Texts the way the device documentation gives them, independent of the table.
TEST(ValueEnumerations, KnownTexts) {
  // The printed text is stored as a std::string, so comparing it with the literal compares
  // characters and not addresses.
  struct Case {
    std::string got;
    const char* want;
  };
  const Case cases[] = {
      {Printed(signals::NeutralModeValue{1}), "Brake"},
      {Printed(signals::NeutralModeValue{0}), "Coast"},
      {Printed(signals::NeutralModeValue{2}), "Invalid Value"},
      {Printed(signals::NeutralModeValue{-1}), "Invalid Value"},
      {Printed(signals::NeutralModeValue{INT32_MAX}), "Invalid Value"},
      {Printed(signals::NeutralModeValue{INT32_MIN}), "Invalid Value"},
      // The two enable rows are each other's reverse.
      {Printed(signals::Enable5VRailValue{0}), "Enabled"},
      {Printed(signals::StatusLedWhenActiveValue{1}), "Disabled"},
      {Printed(signals::RobotEnableValue{0}), "Disabled"},
      {Printed(signals::AdvancedHallSupportValue{1}), "Enabled"},
      // Gaps inside lists.
      {Printed(signals::FeedbackSensorSourceValue{7}), "Invalid Value"},
      {Printed(signals::FeedbackSensorSourceValue{8}), "Invalid Value"},
      {Printed(signals::FeedbackSensorSourceValue{9}), "RemotePindraPWM1"},
      {Printed(signals::FeedbackSensorSourceValue{16}), "SyncPindraPWM2"},
      {Printed(signals::FeedbackSensorSourceValue{17}), "Invalid Value"},
      {Printed(signals::ForwardLimitSourceValue{5}), "Invalid Value"},
      {Printed(signals::ReverseLimitSourceValue{5}), "Invalid Value"},
      {Printed(signals::ReverseLimitSourceValue{6}), "RemoteFarsel"},
      {Printed(signals::MotorArrangementValue{3}), "Invalid Value"},
      {Printed(signals::MotorArrangementValue{4}), "Invalid Value"},
      {Printed(signals::StripTypeValue{3}), "Invalid Value"},
      {Printed(signals::StripTypeValue{5}), "Invalid Value"},
      {Printed(signals::StripTypeValue{6}), "GRBW"},
      {Printed(signals::BridgeOutputValue{2}), "Invalid Value"},
      {Printed(signals::BridgeOutputValue{5}), "Invalid Value"},
      {Printed(signals::BridgeOutputValue{10}), "Invalid Value"},
      {Printed(signals::BridgeOutputValue{11}), "Invalid Value"},
      {Printed(signals::BridgeOutputValue{15}), "BridgeReq_VariableBrake"},
      {Printed(signals::DifferentialSensorSourceValue{8}), "RemotePindraQuadrature"},
      {Printed(signals::DifferentialSensorSourceValue{9}), "Invalid Value"},
      {Printed(signals::System_StateValue{14}), "Invalid Value"},
      {Printed(signals::System_StateValue{15}), "Production"},
      {Printed(signals::ControlModeValue{26}), "Invalid Value"},
      {Printed(signals::DifferentialControlModeValue{37}), "KinetraExpoTorqueCurrentFOC"},
      {Printed(signals::ControlModeValue{38}), "Invalid Value"},
      // The same motor is numbered differently by the two motor enumerations.
      {Printed(signals::ConnectedMotorValue{4}), "Tavik_JST"},
      {Printed(signals::MotorArrangementValue{1}), "Tavik_JST"},
      {Printed(signals::ConnectedMotorValue{11}), "Custom Brushless"},
      {Printed(signals::MotorArrangementValue{8}), "Custom Brushless"},
      {Printed(signals::ConnectedMotorValue{8}), "Nerel_JST"},
      {Printed(signals::MotorArrangementValue{5}), "Nerel_JST"},
      // Blanks inside names.
      {Printed(signals::ForwardLimitValue{0}), "Closed To Ground"},
      {Printed(signals::ExternalMotorTempStatusValue{5}), "Wrong Motor Or Shorted"},
      {Printed(signals::S2FloatStateValue{3}), "Bus Keeper"},
      {Printed(signals::Animation7TypeValue{9}), "TwinkleOff"},
      {Printed(signals::Led2OffColorValue{7}), "White"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ValueEnumerations, NameViewsAreStaticText) {
  const std::string_view a = signals::GetValueName(signals::GravityTypeValue{1});
  const std::string_view b = signals::GetValueName(signals::GravityTypeValue{1});
  EXPECT_EQ(a, "Arm_Cosine");
  // Equal addresses from two calls show that the view points at one lasting text and not at a
  // buffer made for the call.
  EXPECT_EQ(a.data(), b.data());
  // Reads one character past the view, which works because the text is null-terminated. Callers
  // that hand data() to code expecting a C string depend on this.
  EXPECT_EQ(a.data()[a.size()], '\0');
}

TEST(ValueEnumerationPrinter, HonoursWidthFillAndAdjustmentThenResetsWidth) {
  struct Case {
    std::ios_base::fmtflags adjust;
    char fill;
    int width;
    const char* want;
  };
  // "Open" has four characters, so width 8 adds four fill characters and width 6 adds two.
  // Internal adjustment has no sign or prefix to split in a text, so it pads in front just as
  // right adjustment does.
  const Case cases[] = {
      {std::ios_base::right, ' ', 8, "    Open"},
      {std::ios_base::left, ' ', 8, "Open    "},
      {std::ios_base::right, '*', 6, "**Open"},
      {std::ios_base::internal, '.', 6, "..Open"},
      {std::ios_base::right, ' ', 2, "Open"},  // a narrower field never cuts the name
      {std::ios_base::right, ' ', 0, "Open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    std::ostringstream os;
    // The mask clears the other adjustment bits first, so exactly one is set.
    os.setf(c.adjust, std::ios_base::adjustfield);
    // These flags change how numbers and booleans print. They must have no effect on a name and
    // must still be set afterwards.
    os.setf(std::ios_base::hex | std::ios_base::showbase | std::ios_base::boolalpha);
    os.fill(c.fill);
    os.precision(3);
    const auto flags = os.flags();
    os.width(c.width);
    os << signals::ForwardLimitValue{1};
    EXPECT_EQ(os.str(), c.want);
    // The width lasts for one insertion, as with the standard string inserters; flags, fill and
    // precision stay.
    EXPECT_EQ(os.width(), 0);
    EXPECT_EQ(os.flags(), flags);
    EXPECT_EQ(os.fill(), c.fill);
    EXPECT_EQ(os.precision(), 3);
    EXPECT_TRUE(os.good());
  }
}

TEST(ValueEnumerationPrinter, WritesOnlyTheNameAndReturnsTheStream) {
  std::ostringstream os;
  std::ostream& back = os << signals::NeutralModeValue{0} << signals::NeutralModeValue{1};
  EXPECT_EQ(&back, &os);
  EXPECT_EQ(os.str(), "CoastBrake");
  // "Invalid Value" has 13 characters, so a width of 15 puts two blanks before it. "Brake" follows
  // without padding because the first insertion has already reset the width.
  os.width(15);
  os << signals::NeutralModeValue{9} << signals::NeutralModeValue{1};
  EXPECT_EQ(os.str(), "CoastBrake  Invalid ValueBrake");
}

TEST(ValueEnumerationPrinter, FailedStreamStaysFailedAndGetsNothing) {
  std::ostringstream os;
  os.setstate(std::ios_base::badbit);
  os.width(8);
  os << signals::NeutralModeValue{1};
  EXPECT_EQ(os.str(), "");
  EXPECT_TRUE(os.bad());
}

// A stream over a fixed array, so writing to it never touches the heap.
class FixedBuffer : public std::streambuf {
 public:
  // The whole array is the put area. When it is full, the inherited overflow reports failure, so
  // the stream goes bad and the buffer does not grow.
  FixedBuffer() { setp(buf_, buf_ + sizeof buf_); }
  // The view points into buf_, so it must not outlive the buffer. It covers just the characters
  // written so far, which matters because the rest of the array is never initialised.
  std::string_view Text() const { return {pbase(), static_cast<size_t>(pptr() - pbase())}; }

 private:
  // Must hold the warm-up print and all 42 rounds of the allocation test; text that did not fit
  // would be lost and the search at its end could miss.
  char buf_[8192];
};

TEST(ValueEnumerations, LookupsAndPrintersAllocateNothing) {
  const auto all = AllClasses();
  FixedBuffer buffer;
  std::ostream os(&buffer);
  os.width(40);
  os << signals::NeutralModeValue{1};  // anything the stream sets up on first use
  size_t printed = 0;
  {
    // Opened after the class list, the buffer and the warm-up print, so that their allocations are
    // not counted.
    kyvo::test::AllocationScope scope;
    for (int32_t n = -1; n <= 40; ++n) {
      printed += signals::GetValueName(signals::ControlModeValue{n}).size();
      printed += signals::GetValueName(signals::Animation3TypeValue{n}).size();
      // The width applies to the ControlModeValue alone; the two values after it print unpadded.
      os.width(34);
      os << signals::ControlModeValue{n} << signals::S1CloseStateValue{n};
      os << signals::BridgeOutputValue{n};
    }
    EXPECT_EQ(scope.Count(), 0u);
  }
  // Using the sum keeps the lookups from being dropped as unused work.
  EXPECT_GT(printed, 0u);
  // The loop passes 37, so this name must be in the buffer. It shows that the printers really
  // wrote something while being counted.
  EXPECT_NE(buffer.Text().find("KinetraExpoTorqueCurrentFOC"), std::string_view::npos);
}

TEST(ValueEnumerationSerialize, UTagAndTheDecimalNumber) {
  struct Case {
    int32_t number;
    const char* want;
  };
  // Serialising does not ask whether the number has a name: 255 and -40 come out like any other.
  // INT32_MIN is the case where negating the number first would overflow.
  const Case cases[] = {
      {0, "u_0"},   {1, "u_1"},   {37, "u_37"},          {-1, "u_-1"},
      {255, "u_255"}, {-40, "u_-40"}, {1000000, "u_1000000"},
      {INT32_MIN, "u_-2147483648"}, {INT32_MAX, "u_2147483647"},
  };
  const auto all = AllClasses();
  for (const auto& c : all) {
    SCOPED_TRACE(c.name);
    for (const Case& k : cases) EXPECT_EQ(c.serialized(k.number), k.want);
  }
  EXPECT_EQ(signals::InvertedValue{255}.Serialize(), "u_255");
  EXPECT_EQ(signals::ControlModeValue{signals::ControlModeValue::KinetraExpoTorqueCurrentFOC}.Serialize(), "u_37");
}

TEST(ValueEnumerationSerialize, IgnoresTheGlobalLocale) {
  // A locale with digit grouping must not reach the serialised form.
  struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    std::string do_grouping() const override { return "\3"; }
  };
  // The new locale owns the facet and deletes it with its last copy, so there is no delete here.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Grouping));
  const std::string text = signals::NeutralModeValue{1234567}.Serialize();
  // Restored before the check, so that neither a failure message nor a later test runs under the
  // grouping locale.
  std::locale::global(previous);
  EXPECT_EQ(text, "u_1234567");
}

// Both libraries pass these objects by value, so the layout is the polymorphic base's
// vtable pointer and then the number, with no virtual destructor.
static_assert(std::is_polymorphic_v<signals::NeutralModeValue>);
static_assert(std::is_base_of_v<ISerializable, signals::NeutralModeValue>);
static_assert(!std::has_virtual_destructor_v<ISerializable>);
// Outside code cannot destroy an object as an ISerializable, so a delete through a base pointer
// does not compile. That makes up for the missing virtual destructor.
static_assert(!std::is_destructible_v<ISerializable>);
// With no class derived from it, passing the value by copy cannot slice anything off.
static_assert(std::is_final_v<signals::ControlModeValue>);
// With 8-byte pointers that is 8 for the vtable pointer, 4 for the number and 4 of padding, 16 in
// all; with 4-byte pointers it is 4 and 4.
static_assert(sizeof(signals::NeutralModeValue) == 2 * sizeof(void*));
static_assert(std::is_same_v<decltype(signals::NeutralModeValue::value), int32_t>);
// A raw number needs explicit construction, while a class's own constants convert by themselves.
// The constants of another class do not, so mixing two enumerations is a compile error.
static_assert(!std::is_convertible_v<int32_t, signals::NeutralModeValue>);
static_assert(std::is_convertible_v<signals::NeutralModeValue::Named, signals::NeutralModeValue>);
static_assert(!std::is_convertible_v<signals::InvertedValue::Named, signals::NeutralModeValue>);

TEST(ValueEnumerations, ValueFollowsTheVtablePointer) {
  signals::MotorAlignmentValue v{signals::MotorAlignmentValue::Opposed};
  // Going through char pointers gives the distance in bytes.
  const auto offset = reinterpret_cast<const char*>(&v.value) - reinterpret_cast<const char*>(&v);
  EXPECT_EQ(offset, static_cast<std::ptrdiff_t>(sizeof(void*)));
  signals::MotorAlignmentValue copy = v;
  EXPECT_EQ(copy.value, 1);
  // Shows that a copy can serialise itself, so it carries a working vtable pointer as well as the
  // number.
  EXPECT_EQ(copy.Serialize(), "u_1");
}

}  // namespace
