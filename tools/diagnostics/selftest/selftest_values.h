#pragma once
// The self-test values of a current-generation device: one request-reply exchange over
// ISO 15765-2 that yields {signal number, raw value} records, and the "decoratedselftest"
// action that decodes each record with its signal's descriptor into the text and units the
// self-test page shows, next to six entries that describe the device and the library.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capi/config_text.h"
#include "diagnostics/devices/device_descriptor.h"
#include "diagnostics/server/action_context.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/export.h"
#include "platform/status_code.h"
#include "platform/threading/manual_event.h"

namespace kyvo::vireon::diagnostics {

using SelfTestElements = std::vector<_ConfigAllElement>;

// The bit field of `bitLength` bits that starts at `startBit` (bit n is bit n % 8 of byte
// n / 8). 0 when the start lies at or past `length` bytes; a length of 64 or more keeps all
// 64 bits. Reads 8 bytes at a time and never past `length` when it is 8 or more; a shorter
// payload must sit in a buffer of 8 bytes whose bytes beyond the payload are zero.
KYVO_EXPORT uint64_t ExtractBits(const uint8_t* data, uint8_t length, uint16_t startBit, uint16_t bitLength);

// The value of a self-test record's raw 32 bits by the descriptor's decode kind, before scale
// and offset (self-test records always hold the field from bit 0).
KYVO_EXPORT double DecodeSelfTestRaw(const vireon6::networking::SpnDescriptor& descriptor, uint32_t raw);

// The records of a self-test reply (05 07 13, 3 bytes not examined, then 6-byte records) are
// appended; any other message adds nothing.
KYVO_EXPORT void AppendSelfTestRecords(const uint8_t* data, uint64_t length, SelfTestElements& elements);

class KYVO_EXPORT SelfTestContainer {
 public:
  static constexpr size_t kReplyCapacity = 1400;

  // Sends C5 07 to the device the hash names and appends the records of its reply. With the
  // channel flag the exchange uses API ids 0x7900/0x7940, else 0x7C00/0x7C40 (plus 0x8000 for
  // a hash of the diagnostics context). The wait lasts until an answer with records comes or
  // the time-out passes: a message without records before it (a negative answer, another
  // device's frame on the reply id) does not end it. 0; -1002 for a hash that cannot be split;
  // -1001 when the request did not go out; -1003 when no message came in time; -10011 when
  // messages came but none with a record; -800 when `cancel` (null for none) ended the wait.
  static StatusCode GetSelfTest(SelfTestElements& elements, double timeoutSeconds, uint32_t deviceHash,
                                const char* network, bool channel, const threading::ManualEvent* cancel = nullptr);
};

// The exchange for a listed device: the hash from the found record's dynamic address and
// model text, the bus of the request, 1 s, ended early by `cancel` (null for none).
KYVO_EXPORT StatusCode RequestDeviceSelfTest(const DeviceDescriptor& request, const DeviceDescriptor& found,
                                             SelfTestElements& elements,
                                             const threading::ManualEvent* cancel = nullptr);

// The device operation: refused with -100 while a firmware update runs; otherwise under the
// back end's device-list mutex after asking the enumeration to give way; -101 for a device
// without a record on its bus. Once the server stops (the back end's operation stop), -800
// without asking the device, or from the wait it ends.
KYVO_EXPORT StatusCode GetSelfTestElements(KyvoDeviceInterface& backEnd, const DeviceDescriptor& device,
                                           SelfTestElements& elements);

// "decoratedselftest": "SelfTest" (null when the exchange failed) with the six named entries
// and one {"Units", "Value"} entry per record whose signal has a descriptor.
KYVO_EXPORT StatusCode DecoratedSelfTestAction(ActionContext& context, const DeviceDescriptor& device);

}  // namespace kyvo::vireon::diagnostics
