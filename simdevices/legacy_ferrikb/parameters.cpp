// The stored parameters of the legacy motor controller: the parameter numbers with their
// storage and conversions (param_table.def), the single-parameter frames with their special
// numbers, and the 356-byte configuration record with its three services.
#include <algorithm>
#include <array>
#include <cstring>

#include "firmware_control.h"
#include "firmware_math.h"
#include "firmware_services.h"
#include "sensor_inputs.h"
#include "sim_firmware.h"

namespace kyvo::simdevices::ferrikb::SimFirmware {
namespace {

// The kind is the stored form of a parameter together with its conversion. Get and Set each switch
// over it, so a new kind needs a case in both. Some kinds share a storage layout and differ just
// in how a stored zero reads: Byte gives 0 where ByteOrOne gives 1.
enum class Kind : uint8_t {
  Flag, OptionBit, DerivativeMode, AuxPolarity, Byte, Word, Long, ByteOrOne, WordOrOne, ByteMinusOne,
  PairByte, Nibble, LimitSource, Custom, Coefficient, Deadband, ForwardPeak, ForwardNominal, ReversePeak,
  ReverseNominal, VelPeriod, VelWindow, FilterWindow, Smoothing, GainLong, GainWord, GainPeak, GainPeriod,
  Restore, Counter,
};

// place is a byte offset into the live block. What arg means depends on the kind: a bit index for
// Flag and OptionBit, the number of ordinals for Nibble, a field offset inside a gain record for
// the Gain kinds, and the choice of counter for Counter.
struct ParamRow {
  uint16_t number;
  Kind kind;
  size_t place;
  size_t arg;
};

// Each PARAM line of the table becomes one row here. FindParam takes the first match, so a number
// entered twice would use its earlier row.
constexpr ParamRow kParams[] = {
#define PARAM(number, kind, place, arg) {number, Kind::kind, place, arg},
#include "param_table.def"
#undef PARAM
};

// One 32-bit word of the configuration record. The row's index is the word's place: row w sits at
// byte offset 4 * w, so moving a row changes the record layout.
struct RecordWord {
  uint16_t number;
  uint8_t ordinal;
};
constexpr RecordWord kRecordWords[] = {
#define RECORD_WORD(number, ordinal) {number, ordinal},
#include "config_record_table.def"
#undef RECORD_WORD
};
// 356 bytes are 89 words. A row added or dropped without a change of the record size stops the
// build here.
static_assert(std::size(kRecordWords) * 4 == kConfigRecordSize);

constexpr uint32_t kRestoreDefaultsKey = 0xA5A5;
constexpr uint16_t kParamStatusPeriod = 300;
constexpr uint16_t kParamLoopAccumulator = 370;
constexpr uint16_t kParamStickyFaults = 390;
constexpr uint16_t kParamUnderrunSeen = 119;
constexpr uint16_t kParamRaw = 332;
constexpr uint32_t kGeneralStatusId = 0x020401C0;
constexpr uint32_t kGeneralStatusAlias = 0x02041400;
constexpr int32_t kStoredFullOutput = 1023;

// Looks the block up through the selected instance on each call, so the pointer must not be kept
// across a change of instance.
uint8_t* Block() { return Current().paramStore.paramLiveBlock.bytes.data(); }

// Null means an unknown number; ParamGet and ParamSet then leave everything as it is.
const ParamRow* FindParam(uint16_t number) {
  for (const ParamRow& row : kParams) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

// The forward peak (plus 1) and nominal outputs: 12 bits each, low part first.
int32_t ForwardField(bool nominal) {
  const uint8_t* p = Block() + param_at::kForwardPeakNominal;
  // The two fields meet in the middle byte: its low nibble tops the peak, its high nibble starts
  // the nominal. Bytes 34 12 05 (hex) give a peak of 0x234 = 564 and a nominal of 0x051 = 81.
  const uint32_t raw = nominal ? (p[1] >> 4 | static_cast<uint32_t>(p[2]) << 4) : (p[0] | (p[1] & 0x0Fu) << 8);
  return SignExtend(raw, 12);
}
// Writes the low 12 bits of v. The masks on the middle byte keep the nibble of the other field,
// which would otherwise be lost on each write.
void SetForwardField(bool nominal, uint32_t v) {
  uint8_t* p = Block() + param_at::kForwardPeakNominal;
  if (nominal) {
    p[1] = static_cast<uint8_t>((p[1] & 0x0F) | (v & 0x0Fu) << 4);
    p[2] = static_cast<uint8_t>(v >> 4);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0Fu));
  }
}

// Two values per byte, the even index in the low nibble: index 3 is the high nibble of the byte at
// place + 1.
uint8_t Nibble(size_t place, unsigned index) {
  const uint8_t b = ParamU8(place + index / 2);
  return (index & 1u) != 0 ? b >> 4 : b & 0x0F;
}
void SetNibble(size_t place, unsigned index, uint32_t v) {
  const size_t at = place + index / 2;
  const uint8_t b = ParamU8(at);
  const auto n = static_cast<uint8_t>(v & 0x0Fu);
  SetParamU8(at, (index & 1u) != 0 ? static_cast<uint8_t>((b & 0x0F) | n << 4) : static_cast<uint8_t>((b & 0xF0) | n));
}

// Ordinals above 3 use the fourth gain record, so a large ordinal in a frame cannot address bytes
// past the records.
size_t GainAt(uint8_t ordinal, size_t field) {
  return param_at::kGainRecords + std::min<size_t>(ordinal, 3) * param_at::kGainRecordSize + field;
}

// Puts the stored window through VelocityWindow again, because the accepted window depends on the
// period. A stored zero counts as 100 for the period and 64 for the window, the same substitutes
// that Get reports.
void RenormaliseWindow() {
  const uint8_t period = ParamU8(param_at::kVelMeasPeriod);
  const uint8_t window = ParamU8(param_at::kVelMeasWindow);
  SetParamU8(param_at::kVelMeasWindow, VelocityWindow(period == 0 ? 100 : period, window == 0 ? 64 : window));
}

// Saturates at 255 instead of truncating; a plain cast would turn 256 into 0, which in these
// fields stands for the default.
uint8_t ZeroAs(uint32_t v, uint8_t zero) { return v == 0 ? zero : static_cast<uint8_t>(std::min<uint32_t>(v, 255)); }

// Converts the stored form to the parameter's value. It returns false, with value untouched, for
// an ordinal the kind does not have and for Restore. Negative values travel as two's complement in
// the unsigned word.
bool Get(const ParamRow& row, uint8_t o, uint32_t& value) {
  const size_t at = row.place;
  switch (row.kind) {
    case Kind::Flag: value = (ConfigFlags() >> row.arg) & 1u; return true;
    case Kind::OptionBit: value = (ParamU8(at) >> row.arg) & 1u; return true;
    case Kind::DerivativeMode: value = (ParamU8(at) >> 4) & 3u; return true;
    case Kind::AuxPolarity:
      if (o != 1) return false;
      value = ParamU8(at) & kOptionAuxPolarity;
      return true;
    case Kind::Byte: value = ParamU8(at); return true;
    case Kind::Word: value = ParamU16(at); return true;
    case Kind::Long: value = ParamU32(at); return true;
    // The block keeps its zero; the 1 is supplied on reading.
    case Kind::ByteOrOne: value = ParamU8(at) == 0 ? 1 : ParamU8(at); return true;
    case Kind::WordOrOne: value = ParamU16(at) == 0 ? 1 : ParamU16(at); return true;
    // Stored one lower, so 1 to 256 fits a byte: 256 is kept as 255. Set stores a written 0 as 0,
    // which reads back as 1.
    case Kind::ByteMinusOne: value = ParamU8(at) + 1u; return true;
    case Kind::PairByte:
      if (o > 1) return false;
      value = ParamU8(at + o);
      return true;
    case Kind::Nibble:
      if (o >= row.arg) return false;
      value = Nibble(at, o);
      return true;
    // Ordinals other than 0 read the second nibble, while Set accepts just 0 and 1.
    case Kind::LimitSource: value = Nibble(at, o == 0 ? 0 : 1); return true;
    case Kind::Custom: value = ParamU32(at + (o == 0 ? 0 : 4)); return true;
    // Sixteen bits cannot hold 0x10000, so a stored zero stands for it. Set stores 0 for values
    // above 0xFFFF: 65536 written becomes 0 and reads as 65536 again.
    case Kind::Coefficient:
      if (o > 1) return false;
      value = ParamU16(at + 2u * o) == 0 ? 0x10000u : ParamU16(at + 2u * o);
      return true;
    // Kept plus 1, which frees zero to mean "not set", read as 41. A written 0 is stored as 1 and
    // reads back as 0.
    case Kind::Deadband: value = ParamU8(at) == 0 ? 41u : ParamU8(at) - 1u; return true;
    case Kind::ForwardPeak: {
      const int32_t stored = ForwardField(false);
      // The plus 1 separates an explicit zero from an empty field: 0 is stored as 1 and reads as
      // 0, an empty field reads as 1023, and 1023 is stored as 1024. Negative fields read as 0.
      value = static_cast<uint32_t>(stored == 0 ? kStoredFullOutput : std::max(stored - 1, 0));
      return true;
    }
    case Kind::ForwardNominal: value = static_cast<uint32_t>(std::max(ForwardField(true), 0)); return true;
    // The mirror of the forward peak: stored minus 1, so -1023 is kept as -1024 and a written 0 as
    // -1. A stored zero reads as -1023, and positive stored values read as 0.
    case Kind::ReversePeak: {
      const int32_t stored = static_cast<int16_t>(ParamU16(at));
      value = static_cast<uint32_t>(stored == 0 ? -kStoredFullOutput : std::min(stored + 1, 0));
      return true;
    }
    case Kind::ReverseNominal:
      value = static_cast<uint32_t>(std::min<int32_t>(static_cast<int16_t>(ParamU16(at)), 0));
      return true;
    case Kind::VelPeriod: value = ZeroAs(ParamU8(at), 100); return true;
    case Kind::VelWindow: value = ZeroAs(ParamU8(at), 64); return true;
    case Kind::FilterWindow: value = ZeroAs(ParamU8(at), 32); return true;
    case Kind::Smoothing: value = ParamU8(at); return true;
    case Kind::GainLong: value = ParamU32(GainAt(o, row.arg)); return true;
    case Kind::GainWord: value = ParamU16(GainAt(o, row.arg)); return true;
    // The upper ten bits hold the peak plus 1 modulo 1024. 1023 is therefore stored as 0, and a
    // zeroed gain record reads as 1023.
    case Kind::GainPeak: value = ((ParamU16(GainAt(o, row.arg)) >> 6) - 1u) & 0x3FFu; return true;
    // The low six bits of the same word hold the period minus 1, giving 1 to 64.
    case Kind::GainPeriod: value = (ParamU16(GainAt(o, row.arg)) & 0x3Fu) + 1u; return true;
    // A command rather than a stored value, so there is nothing to read.
    case Kind::Restore: return false;
    case Kind::Counter:
      // The counters live beside the live block, not in it, and Set ignores writes to them.
      value = row.arg == 0 ? Current().paramStore.paramPageWrites : Current().paramStore.paramWriteCount;
      return true;
  }
  return false;
}

// Stores a value in the live block. Ordinals a kind does not have are dropped without a sign to
// the caller, while the Gain kinds clamp them in GainAt. Refreshing the copies held by the sensor
// selection is left to ParamSet.
void Set(const ParamRow& row, uint8_t o, uint32_t v) {
  const size_t at = row.place;
  switch (row.kind) {
    case Kind::Flag: SetConfigFlag(static_cast<unsigned>(row.arg), v != 0); break;
    case Kind::OptionBit: {
      const auto bit = static_cast<uint8_t>(1u << row.arg);
      SetParamU8(at, static_cast<uint8_t>(v != 0 ? ParamU8(at) | bit : ParamU8(at) & ~bit));
      break;
    }
    case Kind::DerivativeMode:
      // Both bits of the field are cleared first and a nonzero value sets just the lower one, so
      // any nonzero write reads back as 1.
      SetParamU8(at, static_cast<uint8_t>((ParamU8(at) & ~0x30) | (v != 0 ? 0x10 : 0)));
      break;
    case Kind::AuxPolarity:
      if (o == 1) SetParamU8(at, static_cast<uint8_t>((ParamU8(at) & ~kOptionAuxPolarity) | (v & 1u)));
      break;
    case Kind::Byte:
    case Kind::ByteOrOne:
    case Kind::Smoothing:
      // Smoothing is held to 8 at most; the other two kinds keep the low byte, so 300 is stored as
      // 44.
      SetParamU8(at, static_cast<uint8_t>(row.kind == Kind::Smoothing ? std::min<uint32_t>(v, 8) : v));
      break;
    case Kind::Word:
    case Kind::WordOrOne: SetParamU16(at, static_cast<uint16_t>(v)); break;
    case Kind::Long: SetParamU32(at, v); break;
    case Kind::ByteMinusOne: SetParamU8(at, static_cast<uint8_t>(v == 0 ? 0 : v - 1)); break;
    case Kind::PairByte:
      if (o <= 1) SetParamU8(at + o, static_cast<uint8_t>(v));
      break;
    case Kind::Nibble:
      if (o < row.arg) SetNibble(at, o, v);
      break;
    case Kind::LimitSource:
      if (o <= 1) SetNibble(at, o, v);
      break;
    case Kind::Custom: SetParamU32(at + (o == 0 ? 0 : 4), v); break;
    case Kind::Coefficient:
      if (o <= 1) SetParamU16(at + 2u * o, static_cast<uint16_t>(v > 0xFFFF ? 0 : v));
      break;
    case Kind::Deadband: SetParamU8(at, static_cast<uint8_t>(v + 1)); break;
    case Kind::ForwardPeak: SetForwardField(false, v + 1); break;
    case Kind::ForwardNominal: SetForwardField(true, v); break;
    case Kind::ReversePeak: SetParamU16(at, static_cast<uint16_t>(v - 1)); break;
    case Kind::ReverseNominal: SetParamU16(at, static_cast<uint16_t>(v)); break;
    case Kind::VelPeriod:
    case Kind::VelWindow:
      // The new byte must be in the block before RenormaliseWindow runs, since that reads both
      // fields back from there. Changing the period can therefore change the stored window too.
      SetParamU8(at, ZeroAs(v, row.kind == Kind::VelPeriod ? 100 : 64));
      RenormaliseWindow();
      break;
    case Kind::FilterWindow:
      // The limit of 128 comes before PowerOfTwoFloor, so 300 is handed to it as 128.
      SetParamU8(at, static_cast<uint8_t>(PowerOfTwoFloor(std::min<uint16_t>(static_cast<uint16_t>(v), 128))));
      break;
    case Kind::GainLong: SetParamU32(GainAt(o, row.arg), v); break;
    case Kind::GainWord: SetParamU16(GainAt(o, row.arg), static_cast<uint16_t>(v)); break;
    case Kind::GainPeak: {
      const size_t g = GainAt(o, row.arg);
      // Peak and period share this word; the mask keeps the six period bits.
      SetParamU16(g, static_cast<uint16_t>((ParamU16(g) & 0x3Fu) | ((v + 1) & 0x3FFu) << 6));
      break;
    }
    case Kind::GainPeriod: {
      const size_t g = GainAt(o, row.arg);
      // Clamps to the six-bit range: 0 and 1 are stored as 0, 64 and above as 63.
      const uint32_t stored = v == 0 ? 0 : (v > 64 ? 63 : v - 1);
      SetParamU16(g, static_cast<uint16_t>((ParamU16(g) & ~0x3Fu) | stored));
      break;
    }
    case Kind::Restore:
      // Other values are ignored, so a stray write to this parameter does not wipe the settings.
      if (v == kRestoreDefaultsKey) RestoreParamDefaults(0);
      break;
    case Kind::Counter: break;
  }
}

// Packs number and ordinal as a frame carries them, then takes the same route as a received write.
// The number fills byte 0 and the high nibble of byte 1, the ordinal the low nibble: 390 (0x186)
// with ordinal 1 becomes 18 61 in hex. Numbers must fit 12 bits and ordinals 4.
void SetValue(uint16_t number, uint8_t ordinal, uint32_t value) {
  ParamRequest request;
  request.bytes[0] = static_cast<uint8_t>(number >> 4);
  request.bytes[1] = static_cast<uint8_t>((number & 0x0F) << 4 | (ordinal & 0x0F));
  request.SetValue(value);
  ParamSet(request);
}

}  // namespace

// An unknown number or an ordinal the parameter lacks gives 0, because ParamGet then leaves the
// preset value alone.
uint32_t ParamValue(uint16_t number, uint8_t ordinal) {
  ParamRequest request;
  request.bytes[0] = static_cast<uint8_t>(number >> 4);
  request.bytes[1] = static_cast<uint8_t>((number & 0x0F) << 4 | (ordinal & 0x0F));
  uint32_t value = 0;
  ParamGet(request, value);
  return value;
}

namespace {

// The status entry an arbitration id of the device's own type names, or -1.
int RequestedStatusEntry(uint32_t arbId) {
  // The low six bits are dropped, so the id matches whatever they hold.
  uint32_t base = arbId & ~0x3Fu;
  // The alias stands for the general status frame and has to be mapped before the entry lookup.
  if (base == OwnId(kGeneralStatusAlias)) base = OwnId(kGeneralStatusId);
  const int entry = StatusEntryOf(base);
  // The entry's own base is compared once more, so an id that StatusEntryOf maps to an entry with
  // a different base is refused.
  return entry >= 0 && StatusBaseId(static_cast<size_t>(entry)) == base ? entry : -1;
}

// Null for ordinals above 1; a read of the accumulator then reports 0 and a write does nothing.
legacy::ClosedLoop* LoopRecord(uint8_t ordinal) {
  ControlState& c = Current().control;
  if (ordinal == 0) return &c.loopRecord0;
  if (ordinal == 1) return &c.loopRecord1;
  return nullptr;
}

// Works byte by byte, so the stored layout depends neither on the host's byte order nor on
// alignment.
void PutLE32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// Result codes next to 0 for success. The first three come from ConfigWrite, the service codes
// from ConfigService, which also hands the results of ConfigRead and ConfigWrite through.
constexpr int32_t kConfigEmpty = -1;
constexpr int32_t kConfigShort = -2;
constexpr int32_t kConfigVersion = -3;
constexpr int32_t kConfigServiceShort = -10;
constexpr int32_t kConfigServiceUnknown = 3;
constexpr uint32_t kConfigWriteMinimum = 353;  // the leading byte and 352 record bytes

}  // namespace

// Offsets are not checked in these accessors: at has to lie inside the block, with one more byte
// behind it for the 16-bit forms and three for the 32-bit ones.
uint8_t ParamU8(size_t at) { return Block()[at]; }
uint16_t ParamU16(size_t at) { return static_cast<uint16_t>(Block()[at] | Block()[at + 1] << 8); }
uint32_t ParamU32(size_t at) { return GetLE32(Block() + at); }
void SetParamU8(size_t at, uint8_t value) { Block()[at] = value; }
void SetParamU16(size_t at, uint16_t value) {
  Block()[at] = static_cast<uint8_t>(value);
  Block()[at + 1] = static_cast<uint8_t>(value >> 8);
}
void SetParamU32(size_t at, uint32_t value) { PutLE32(Block() + at, value); }

uint32_t ConfigFlags() { return ParamU32(param_at::kConfigFlags); }

// bit must be below 32. The copy in the sensor selection is refreshed here as well, so callers
// that do not come through ParamSet leave it current.
void SetConfigFlag(unsigned bit, bool on) {
  const uint32_t mask = 1u << bit;
  const uint32_t flags = ConfigFlags();
  SetParamU32(param_at::kConfigFlags, on ? flags | mask : flags & ~mask);
  Current().sensorSelect.configFlags = ConfigFlags();
}

// The sensor selection holds its own copies of these fields, which stay out of date after a change
// to the block until this runs. ParamSet, the restore service and RegisterPositionHook call it for
// that reason.
void SyncStoredParams() {
  legacy::SensorSelect& sel = Current().sensorSelect;
  sel.configFlags = ConfigFlags();
  // The stored nibbles are the build's sensor codes; the selection works on sensor kinds.
  const uint8_t offset = Variant().sensorCodeOffset;
  // Shifts each nibble on its own, modulo 16; the masks keep a borrow out of the neighbour. With
  // offset 1, 0x21 becomes 0x10.
  const auto kinds = [offset](uint8_t nibbles) {
    return static_cast<uint8_t>((((nibbles & 0x0Fu) - offset) & 0x0Fu) | (((nibbles >> 4) - offset) & 0x0Fu) << 4);
  };
  sel.selection = kinds(ParamU8(param_at::kFeedbackSelect));
  // The sum pair goes into the high byte of its 16-bit field, while the difference pair from the
  // next stored byte stays unshifted.
  sel.sumSources = static_cast<uint16_t>(kinds(ParamU8(param_at::kSumDiffSources)) << 8);
  sel.diffSources = kinds(ParamU8(param_at::kSumDiffSources + 1));
  sel.primaryCoefficient = ParamU16(param_at::kFeedbackCoefficients);
  sel.auxCoefficient = ParamU16(param_at::kFeedbackCoefficients + 2);
}

// The stored byte as it is, zero included; the substitutes of Get are not applied.
uint16_t BusVoltageWindowParam() { return ParamU8(param_at::kBusFilterWindow); }

// Frames carry the value high byte first in bytes 2 to 5, the reverse of the block and the
// configuration record.
uint32_t ParamRequest::Value() const {
  return static_cast<uint32_t>(bytes[2]) << 24 | static_cast<uint32_t>(bytes[3]) << 16 |
         static_cast<uint32_t>(bytes[4]) << 8 | bytes[5];
}

void ParamRequest::SetValue(uint32_t value) {
  bytes[2] = static_cast<uint8_t>(value >> 24);
  bytes[3] = static_cast<uint8_t>(value >> 16);
  bytes[4] = static_cast<uint8_t>(value >> 8);
  bytes[5] = static_cast<uint8_t>(value);
}

// Leaves value untouched on failure, so callers preset what an unknown parameter should read as.
void ParamGet(const ParamRequest& request, uint32_t& value) {
  const ParamRow* row = FindParam(request.Number());
  uint32_t v = 0;
  if (row != nullptr && Get(*row, request.Ordinal(), v)) value = v;
}

// The copies are refreshed after each write to a known number, even if Set refused the ordinal.
void ParamSet(const ParamRequest& request) {
  const ParamRow* row = FindParam(request.Number());
  if (row == nullptr) return;
  Set(*row, request.Ordinal(), request.Value());
  SyncStoredParams();
}

// Answers a read frame. The numbers handled in the switch live outside the parameter block or need
// the running state; the rest go to the table. reply must be a different object from request,
// since its value bytes are cleared before the request's are read.
void ParamReadFrame(const ParamRequest& request, ParamRequest& reply) {
  SimDeviceState& s = Current();
  // The copy carries number, ordinal and byte 6 back to the requester; the value bytes and byte 7
  // start at zero.
  reply = request;
  reply.bytes[2] = reply.bytes[3] = reply.bytes[4] = reply.bytes[5] = reply.bytes[7] = 0;
  const uint16_t number = request.Number();
  const uint8_t o = request.Ordinal();
  uint32_t value = 0;
  switch (number) {
    case kParamLoopAccumulator:
      if (legacy::ClosedLoop* loop = LoopRecord(o)) value = static_cast<uint32_t>(loop->integral);
      break;
    // Answered with zero without a look at the table; writes to them are ignored too.
    case 91:
    case 555: break;
    case kParamUnderrunSeen:
      value = (s.profilePoints.flags & legacy::MotionProfileBuffer::kUnderrunSeen) != 0 ? 1 : 0;
      break;
    case kParamStatusPeriod: {
      const int entry = RequestedStatusEntry(request.Value());
      // The value field carries the status frame's arbitration id, echoed back, and the period
      // travels in byte 7, 0 for an unknown id. The early return keeps the common SetValue below
      // from overwriting the id.
      reply.SetValue(request.Value());
      if (entry >= 0) reply.bytes[7] = s.status.statusPeriod[static_cast<size_t>(entry)].period;
      return;
    }
    case 331:
    case 400:
    case 401:
    case 402: {
      DeviceSensors in(s);
      value = static_cast<uint32_t>(s.sensorSelect.GetPositionByParam(in, number, o));
      break;
    }
    case kParamStickyFaults: value = s.faults.stickyFaults; break;
    default: ParamGet(request, value); break;
  }
  reply.SetValue(value);
}

// The write side of the same numbers. For the underrun mark and the sticky faults the write itself
// is the command, and its value is not looked at.
void ParamWriteFrame(const ParamRequest& request) {
  SimDeviceState& s = Current();
  const uint16_t number = request.Number();
  switch (number) {
    case kParamLoopAccumulator:
      if (legacy::ClosedLoop* loop = LoopRecord(request.Ordinal())) loop->integral = static_cast<int32_t>(request.Value());
      break;
    case 91:
    case 555: break;
    case kParamUnderrunSeen: s.profilePoints.TakeUnderrunSeen(); break;
    case kParamStatusPeriod: {
      const int entry = RequestedStatusEntry(request.Value());
      if (entry >= 0) {
        // A period of 0 is stored as 1, so this path leaves 1 to 255.
        s.status.statusPeriod[static_cast<size_t>(entry)].period = request.bytes[7] == 0 ? 1 : request.bytes[7];
      }
      break;
    }
    case 331:
    case 400:
    case 401:
    case 402: {
      DeviceSensors in(s);
      s.sensorSelect.SetPositionByParam(in, request.bytes, 0);
      break;
    }
    case kParamStickyFaults: ClearStickyFaults(); break;
    default: ParamSet(request); break;
  }
}

void ReadConfigRecord(uint8_t record[kConfigRecordSize]) {
  for (size_t w = 0; w < std::size(kRecordWords); ++w) {
    const RecordWord& word = kRecordWords[w];
    uint32_t v = 0;
    if (w == 0) {
      v = kConfigRecordVersion;
    } else if (w == 1) {
      // The neutral mode comes from BrakeModeStored, not from the parameter table, and is reduced
      // to 0 or 1.
      v = BrakeModeStored() ? 1 : 0;
    } else if (word.number == kParamRaw) {
      // The flag stays at its bit position, so this word is 0 or 8192.
      v = ConfigFlags() & (1u << 13);
    } else {
      v = ParamValue(word.number, word.ordinal);
    }
    PutLE32(record + 4 * w, v);
  }
}

// Goes through SetValue word by word, so the conversions and limits of Set apply. Table order is
// write order, which matters for VelPeriod and VelWindow, as each of them recomputes the stored
// window.
void WriteConfigRecord(const uint8_t record[kConfigRecordSize]) {
  // Words 0 and 1 are the version and the neutral mode, which the record services handle.
  for (size_t w = 2; w < std::size(kRecordWords); ++w) {
    SetValue(kRecordWords[w].number, kRecordWords[w].ordinal, GetLE32(record + 4 * w));
  }
}

int32_t ConfigRead(const uint8_t* /*request*/, uint32_t /*length*/, uint8_t* reply, uint32_t& replyLength,
                   uint32_t replyCapacity) {
  std::array<uint8_t, kConfigRecordSize> record{};
  ReadConfigRecord(record.data());
  // A small buffer gets the start of the record and the result is still 0; replyLength tells how
  // much there is.
  replyLength = std::min<uint32_t>(replyCapacity, kConfigRecordSize);
  if (reply != nullptr) std::copy_n(record.begin(), replyLength, reply);
  return 0;
}

int32_t ConfigWrite(const uint8_t* request, uint32_t length, uint8_t* /*reply*/, uint32_t& replyLength,
                    uint32_t /*replyCapacity*/) {
  if (length == 0 || request == nullptr) return kConfigEmpty;
  if (length < kConfigWriteMinimum) return kConfigShort;
  std::array<uint8_t, kConfigRecordSize> record{};
  // Filled with the current values first: the shortest accepted request carries 88 of the 89
  // words, and the last one then keeps its present value.
  ReadConfigRecord(record.data());
  std::copy_n(request + 1, std::min<uint32_t>(length - 1, kConfigRecordSize), record.begin());
  // Tested before the first store, so a record of another version changes nothing.
  if (record[0] != kConfigRecordVersion) return kConfigVersion;
  WriteConfigRecord(record.data());
  SimDeviceState& s = Current();
  // Word 1 means brake for exactly 1 and coast for everything else. The marker is set before
  // StoreSettings, and the output flag then follows BrakeModeStored.
  s.settings.neutralModeMarker = GetLE32(record.data() + 4) == 1 ? kNeutralBrake : kNeutralCoast;
  StoreSettings();
  s.output.outputFlags = static_cast<uint8_t>(BrakeModeStored() ? s.output.outputFlags | OutputWords::kBrakeMode
                                                                : s.output.outputFlags & ~OutputWords::kBrakeMode);
  replyLength = 0;
  return 0;
}

// Byte 1 of the request picks the action: clear sticky faults, restore defaults, read or write the
// record. From the point where the buffer is accepted, the reply opens with that byte, also when
// the action then fails.
int32_t ConfigService(const uint8_t* request, uint32_t length, uint8_t* reply, uint32_t& replyLength,
                      uint32_t replyCapacity) {
  if (request == nullptr || length < 2) return kConfigServiceShort;
  const uint8_t sub = request[1];
  if (sub > 3) return kConfigServiceUnknown;
  if (reply == nullptr || replyCapacity == 0) return kConfigServiceShort;
  reply[0] = sub;
  replyLength = 1;
  switch (sub) {
    case 0: ClearStickyFaults(); return 0;
    case 1:
      RestoreParamDefaults(1);
      // The restore does not pass through ParamSet, so the copies are refreshed here.
      SyncStoredParams();
      return 0;
    case 2: {
      uint32_t n = 0;
      // Reading behind the echoed byte costs one byte of capacity; a complete answer takes 357
      // bytes.
      const int32_t result = ConfigRead(request + 1, length - 1, reply + 1, n, replyCapacity - 1);
      replyLength = 1 + n;
      return result;
    }
    default: {
      uint32_t n = 0;
      // The sub byte becomes the leading byte that ConfigWrite skips, so a write request needs at
      // least 354 bytes here. The separate n keeps ConfigWrite, which zeroes its reply length,
      // from dropping the echoed byte.
      return ConfigWrite(request + 1, length - 1, nullptr, n, 0);
    }
  }
}

}  // namespace kyvo::simdevices::ferrikb::SimFirmware
