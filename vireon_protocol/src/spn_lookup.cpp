/*
 * Builds descriptors for signal numbers by copying rows of the signal table. FillSpnDescriptor
 * does the work; the variant, selector and timestamp functions first translate their arguments
 * into a plain signal number and then call it. The Fill functions report through
 * descriptor.status, while the Lookup wrappers reject a null descriptor and return that status.
 * Nothing resets a descriptor beforehand, so fields that a path does not set keep the caller's
 * values.
 */
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::vireon6::networking {

using kyvo::vireon::StatusCode;

namespace {

// Units text of a number without a descriptor; one constant so its pointer is stable.
constexpr char kNoUnits[] = "";

bool IsKnownNetworkType(int32_t networkType) noexcept {
  return networkType >= 0 && networkType <= kNetworkTypeBoth;
}

}  // namespace

// On a bad network type only the status changes. An unknown number also sets the value record and
// empties the units. The descriptor keeps the info pointer itself, so info must live as long as
// valueRecord is used.
void FillSpnDescriptor(SpnDescriptor& descriptor, uint16_t spn, int32_t networkType, SignalValue* info,
                       SpnValueToText* toText) noexcept {
  if (!IsKnownNetworkType(networkType)) {
    descriptor.status = StatusCode::InvalidParamValue;
    return;
  }
  const SpnTableRow* row = FindSpnTableRow(spn);
  if (row == nullptr) {
    if (info != nullptr) info->units = kNoUnits;
    descriptor.valueRecord = info;
    descriptor.status = StatusCode::SignalLookupFailed;
    return;
  }
  // toText is written only when info is given as well; otherwise it keeps the caller's value, so a
  // caller should preset it.
  if (info != nullptr) {
    info->units = row->units;
    if (toText != nullptr) *toText = SpnValueToTextOf(*row);
  }
  descriptor.spn = row->spn;
  descriptor.minimum = row->minimum;
  descriptor.maximum = row->maximum;
  descriptor.valueRecord = info;
  // Provisional kind for a signal with no place on this network, paired with scale 1 and offset 0.
  // If a place exists, the code below replaces all three.
  descriptor.decodeKind =
      row->textKind == SpnValueTextKind::Real ? kSpnDecodeRealUnplaced : kSpnDecodeDiscreteUnplaced;
  descriptor.scale = 1.0;
  descriptor.offset = 0.0;
  descriptor.status = StatusCode::OK;

  const SpnPlace* place = SpnPlaceFor(*row, networkType);
  // Status is already OK here: a known signal that this network does not carry still counts as
  // found, with its limits but without frame or bit position.
  if (place == nullptr) return;
  descriptor.frameIndex = place->frameIndex;
  descriptor.decodeKind = SpnDecodeKindOf(place->kind);
  descriptor.bitOffset = place->bitOffset;
  descriptor.bitLength = place->bitLength;
  descriptor.scale = row->scale;
  descriptor.offset = row->offset;
}

StatusCode LookupSpnDescriptor(uint16_t spn, int32_t networkType, SpnDescriptor* descriptor,
                               SignalValue* info) noexcept {
  return LookupSpnDescriptorWithText(spn, networkType, descriptor, info, nullptr);
}

StatusCode LookupSpnDescriptorWithText(uint16_t spn, int32_t networkType, SpnDescriptor* descriptor,
                                       SignalValue* info, SpnValueToText* toText) noexcept {
  if (descriptor == nullptr) return StatusCode::InvalidParamValue;
  FillSpnDescriptor(*descriptor, spn, networkType, info, toText);
  return descriptor->status;
}

// Describes the signal whose value decides which member of spn's variant group applies. A caller
// can decode that signal first and pass its value to FillVariantDescriptor.
void FillVariantSelectorDescriptor(SpnDescriptor& descriptor, uint16_t spn, int32_t networkType) noexcept {
  const SpnVariantGroup* group = FindSpnVariantGroup(spn);
  if (group == nullptr) {
    descriptor.status = StatusCode::SignalLookupFailed;
    return;
  }
  FillSpnDescriptor(descriptor, group->selector, networkType, nullptr, nullptr);
}

StatusCode LookupVariantSelectorDescriptor(uint16_t spn, int32_t networkType, SpnDescriptor* descriptor) noexcept {
  if (descriptor == nullptr) return StatusCode::InvalidParamValue;
  FillVariantSelectorDescriptor(*descriptor, spn, networkType);
  return descriptor->status;
}

// Resolves spn and the selector's value to one member, then describes that member, so
// descriptor.spn holds the member's number from its row. Member 0 stands for no match, whether the
// group is missing or the selector picks nothing; then only the status changes.
void FillVariantDescriptor(SpnDescriptor& descriptor, uint16_t spn, uint16_t selectorValue, int32_t networkType,
                           SignalValue* info, SpnValueToText* toText) noexcept {
  const SpnVariantGroup* group = FindSpnVariantGroup(spn);
  const uint16_t member = group == nullptr ? 0 : PickSpnVariantMember(*group, selectorValue);
  if (member == 0) {
    descriptor.status = StatusCode::SignalLookupFailed;
    return;
  }
  FillSpnDescriptor(descriptor, member, networkType, info, toText);
}

StatusCode LookupVariantDescriptor(uint16_t spn, uint16_t selectorValue, int32_t networkType,
                                   SpnDescriptor* descriptor, SignalValue* info) noexcept {
  return LookupVariantDescriptorWithText(spn, selectorValue, networkType, descriptor, info, nullptr);
}

StatusCode LookupVariantDescriptorWithText(uint16_t spn, uint16_t selectorValue, int32_t networkType,
                                           SpnDescriptor* descriptor, SignalValue* info,
                                           SpnValueToText* toText) noexcept {
  if (descriptor == nullptr) return StatusCode::InvalidParamValue;
  FillVariantDescriptor(*descriptor, spn, selectorValue, networkType, info, toText);
  return descriptor->status;
}

// A timestamp number of 0 means the frame has none, and the lookup fails without touching anything
// but the status.
void FillFrameTimestampDescriptor(SpnDescriptor& descriptor, _EVFrameIndex_t frameIndex,
                                  int32_t networkType) noexcept {
  const uint16_t spn = FrameTimestampSpn(frameIndex);
  if (spn == 0) {
    descriptor.status = StatusCode::SignalLookupFailed;
    return;
  }
  FillSpnDescriptor(descriptor, spn, networkType, nullptr, nullptr);
}

StatusCode LookupFrameTimestampDescriptor(_EVFrameIndex_t frameIndex, int32_t networkType,
                                          SpnDescriptor* descriptor) noexcept {
  if (descriptor == nullptr) return StatusCode::InvalidParamValue;
  FillFrameTimestampDescriptor(*descriptor, frameIndex, networkType);
  return descriptor->status;
}

}  // namespace kyvo::vireon6::networking

// Hands back only the status and what the lookup stores in info, namely the units; the descriptor
// is local and discarded. A null info is accepted and turns the call into a plain check that the
// signal exists.
int32_t c_kyvo_vireon6_get_rets(uint16_t spn, int32_t networkType, kyvo::vireon6::networking::SignalValue* info) {
  // The lookup cannot throw; the guard keeps that true at the C boundary whatever it becomes.
  try {
    kyvo::vireon6::networking::SpnDescriptor descriptor;  // preset: zero, StatusCodeNotInitialized
    kyvo::vireon6::networking::FillSpnDescriptor(descriptor, spn, networkType, info, nullptr);
    return descriptor.status;
  } catch (...) {
    return kyvo::vireon::StatusCode::GeneralError;
  }
}
