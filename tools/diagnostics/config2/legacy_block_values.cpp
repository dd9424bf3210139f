/*
 * Converts block words to numbers and back, with one pair of functions per coding, and reads
 * uploaded JSON values under strict checks of their kind. DecodeBlockWord and EncodeBlockWord pick
 * the pair from a table indexed by the coding. The row templates in the header call them and cast
 * between the double and the field's own type. The small wrappers give every conversion the same
 * signature, which the table's function pointers need.
 */
#include "diagnostics/config2/legacy_block_values.h"

#include "diagnostics/config2/config_groups.h"
#include "diagnostics/config2/config_numeric.h"
#include "diagnostics/config2/config_unit_conversions.h"

namespace kyvo::vireon::diagnostics::config2 {

namespace {

using nlohmann::json;

constexpr double kBlockFixed22 = 4194304.0;  // 2^22

// The cast reads the word as two's complement: 0xFFFFFFFF gives -1, not 4294967295.
double WordAsInt(uint32_t word) { return static_cast<int32_t>(word); }
double WordAsUint(uint32_t word) { return word; }
double WordIsSet(uint32_t word) { return word != 0 ? 1.0 : 0.0; }
// The field states the opposite of the word: word 0 decodes to true, and InverseFlagAsWord turns
// true back into 0.
double WordIsClear(uint32_t word) { return word == 0 ? 1.0 : 0.0; }
double WordOver256(uint32_t word) { return word / 256.0; }
double WordOver65536(uint32_t word) { return word / 65536.0; }
double WordThousandths(uint32_t word) { return word * 0.001; }
double UnsignedFixed22Value(uint32_t word) { return word / kBlockFixed22; }
// The cast has to come before the division: 0xFFC00000 is -4194304 as a signed word and gives
// -1.0, where the unsigned reading would give 1023.0.
double SignedFixed22Value(uint32_t word) { return static_cast<int32_t>(word) / kBlockFixed22; }
double RampWordSeconds(uint32_t word) { return RawToRampSeconds(word); }
double SignedFractionValue(uint32_t word) { return SignedRaw1023ToFraction(static_cast<int32_t>(word)); }
double FractionValue(uint32_t word) { return Raw1023ToFraction(word); }

uint32_t SignedAsWord(int32_t value) { return static_cast<uint32_t>(value); }
uint32_t IntAsWord(double value) { return SignedAsWord(TruncToInt32(value)); }
uint32_t UintAsWord(double value) { return TruncToUint32(value); }
uint32_t TruncToUnsignedWord(double value) { return TruncToUint32(value); }
uint32_t TruncToSignedWord(double value) { return SignedAsWord(TruncToInt32(value)); }
uint32_t FlagAsWord(double value) { return value != 0.0 ? 1u : 0u; }
uint32_t InverseFlagAsWord(double value) { return value != 0.0 ? 0u : 1u; }
uint32_t Times256AsWord(double value) { return TruncToUint32(value * 256.0); }
uint32_t Times65536AsWord(double value) { return TruncToUint32(value * 65536.0); }
uint32_t Times1000AsWord(double value) { return TruncToUint32(value * 1000.0); }
uint32_t UnsignedFixed22Word(double value) { return ToUnsignedFixed22(value); }
uint32_t SignedFixed22Word(double value) { return SignedAsWord(ToSignedFixed22(value)); }
uint32_t RampSecondsWord(double value) { return RampSecondsToRaw(value); }
uint32_t ForwardOutputWord(double value) { return FractionToRaw1023(value); }
// A reverse output is -1..0: the mirrored forward coding, so a positive value writes 0.
uint32_t ReverseOutputWord(double value) {
  // The magnitude is coded first and negated as a signed integer: -1.0 becomes 1023, then -1023,
  // stored as 0xFFFFFC01.
  return SignedAsWord(-static_cast<int32_t>(FractionToRaw1023(-value)));
}
uint32_t SignedFractionWord(double value) { return SignedAsWord(SignedFractionToRaw1023(value)); }
uint32_t FractionWord(double value) { return FractionToRaw1023(value); }

struct Codec {
  double (*fromWord)(uint32_t);
  uint32_t (*toWord)(double);
};

// The same table file generates the BlockCoding enumerators, so entry n always belongs to
// enumerator n, and a new coding needs only a new row there.
constexpr Codec kCodecs[] = {
#define KYVO_BLOCK_CODING(name, Field, fromWord, toWord) {fromWord, toWord},
#include "diagnostics/config2/legacy_block_codings_table.def"
#undef KYVO_BLOCK_CODING
};

// The coding's number is used directly as the index, so it must be a named enumerator.
const Codec& CodecOf(BlockCoding coding) { return kCodecs[static_cast<size_t>(coding)]; }

}  // namespace

double DecodeBlockWord(BlockCoding coding, uint32_t word) noexcept { return CodecOf(coding).fromWord(word); }

uint32_t EncodeBlockWord(BlockCoding coding, double value) noexcept { return CodecOf(coding).toWord(value); }

// A boolean does not count as a number in this library, so true is refused here although the
// integer overloads take it. In all four overloads a refused value leaves the field as it was.
bool ReadStrictJsonValue(const json& value, double& field) {
  if (!value.is_number()) return false;
  field = value.get<double>();
  return true;
}

// ReadJsonValues reaches the right overload through the type of the row's member pointer.
bool ReadStrictJsonValue(const json& value, int32_t& field) {
  if (!value.is_number() && !value.is_boolean()) return false;
  field = JsonToInt32(value);
  return true;
}

bool ReadStrictJsonValue(const json& value, uint32_t& field) {
  if (!value.is_number() && !value.is_boolean()) return false;
  field = JsonToUint32(value);
  return true;
}

// The numbers 1 and 0 are refused: a flag has to arrive as true or false.
bool ReadStrictJsonValue(const json& value, bool& field) {
  if (!value.is_boolean()) return false;
  field = value.get<bool>();
  return true;
}

}  // namespace kyvo::vireon::diagnostics::config2
