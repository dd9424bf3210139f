#pragma once
// Configuration transfer: applies configuration text to a device as one configuration
// message over ISO 15765-2, remembers what the device acknowledged, and reads a device's
// configuration back as text.
#ifdef __cplusplus
#include <vector>
#endif

#include "capi/config_text.h"
#include "platform/export.h"
#include "platform/status_code.h"

#ifdef __cplusplus
namespace kyvo::vireon6::networking {

inline constexpr uint8_t kConfigService = 0xC5;
inline constexpr uint8_t kConfigModeFull = 3;
inline constexpr uint8_t kConfigModePartial = 6;
inline constexpr uint8_t kConfigModeRead = 2;
inline constexpr uint32_t kConfigFormatVersion = 19;
inline constexpr size_t kConfigHeaderSize = 6;
// One message of at most 4095 bytes carries at most this many 6-byte records.
inline constexpr size_t kMaxConfigRecords = 681;

// Request and reply ids of a device's configuration messages; false for a hash that addresses
// no device (AddressesDevice).
bool ConfigArbIds(uint32_t deviceHash, int32_t context, bool alternateIds, uint32_t& requestId, uint32_t& replyId);

// The set request: header then the records byte for byte (little-endian).
std::vector<uint8_t> BuildConfigSetRequest(const std::vector<_ConfigAllElement>& records, bool fullConfiguration);
// Status of a set reply.
vireon::StatusCode ConfigSetReplyStatus(const uint8_t* data, uint64_t length);
// Status of a read reply; appends its records.
vireon::StatusCode ParseConfigReadReply(const uint8_t* data, uint64_t length, std::vector<_ConfigAllElement>& out);

// One set transfer; the status of the device's answer.
vireon::StatusCode TransmitConfigs(int32_t context, const std::vector<_ConfigAllElement>& records,
                                   double timeoutSeconds, uint32_t deviceHash, const char* network,
                                   bool fullConfiguration, bool alternateIds);

// Empties the whole applied-value cache (tests; a device that was factory-defaulted).
void ClearAppliedConfigCache();

// Forgets what every model of that device type (the low byte of the model code, as in its
// arbitration ids) with that number on that network was applied: whatever the desktop tool
// wrote there (an upload, a one-value write, a factory default) may differ from it, so a
// program's next apply sends its values.
KYVO_EXPORT void ForgetAppliedConfigs(uint32_t deviceType, uint32_t deviceNumber, const char* network);

}  // namespace kyvo::vireon6::networking
#endif  // __cplusplus

// `context` is 0 for the robot program (1 is the diagnostics server's); `alternateIds` sends
// on the device's second pair of configuration ids; timeoutSeconds bounds the wait for the
// device's answer. Statuses: 0, -1002 (InvalidParamValue) for a null text, network or
// output, malformed text or a hash that addresses no device (AddressesDevice), the device's
// refusal, or the transfer's failure. A configuration message takes several frames, the rest
// sent once the device has answered the first: to a device that is not on the bus, which
// answers nothing, a set answers -1001 (TxFailed), not a time-out, while a read, whose request
// is one frame, waits out its time-out and answers -1003 (RxTimeout).
//
// Applies configuration text (textLength bytes, one line per value) to the device. Values
// the device is known to hold are left out unless resendUnchanged; fullConfiguration sends
// every value and forgets what was known. What is known is forgotten when the device has
// started again since it confirmed it (a reset-flags frame heard since): the apply sends it.
// Empty text, or nothing left to send, gives 0 at once.
// With a time-out of 0 the message is sent without waiting and -10032 is returned.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_set_configs(int32_t context, const char* network, uint32_t deviceHash,
                                                 const char* configText, uint32_t textLength, bool fullConfiguration,
                                                 bool resendUnchanged, bool alternateIds, double timeoutSeconds);
// Reads the device's whole configuration as read-back text (every value tagged s) into C-
// allocator memory in *out (release with free or c_kyvo_vireon6_free_memory); *out is null on
// failure.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_get_configs(int32_t context, const char* network, uint32_t deviceHash, char** out,
                                                 bool alternateIds, double timeoutSeconds);
// The same into the caller's buffer; text that does not fit is refused with -10026
// (CouldNotSerialize) and the buffer left empty.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_get_configs_no_malloc(int32_t context, const char* network, uint32_t deviceHash,
                                                           char* dst, uint32_t capacity, bool alternateIds,
                                                           double timeoutSeconds);
// c_kyvo_vireon6_set_configs in the robot program's context when `apply` is true, else 0.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_requestConfigApply(const char* network, uint32_t deviceHash,
                                                        const char* configText, uint32_t textLength, bool apply,
                                                        double timeoutSeconds);
