#pragma once
// Configuration text: one line per value, "<signal number>,<tag>_<value>\n".
// Text written for a device tags values s (integer), f (double), b (boolean) or p (a frame
// and its period); text read back from a device tags every value s with its raw 32-bit value.
// So a real value (a gain, a limit, a position) is written with f: s writes its number as the
// raw 32 bits, which the device takes as they stand, and "1877,s_2" sets slot 0's kP to
// 2.8e-45 (the float whose bits are 2) and is answered 0. c_kyvo_vireon6_serialize_double
// writes the f form. The signal numbers of the configuration values are in the comments of
// configs/config_groups.h and configs/slot_configs.h (each field's number; a gain's in each
// slot), those of the one-value writes in capi/signal_numbers.h.
#include "platform/export.h"

#pragma pack(push, 1)
// One value of a configuration message: 6 bytes on the wire.
struct _ConfigAllElement {
  uint16_t spn;
  int32_t value;
};
#pragma pack(pop)
typedef struct _ConfigAllElement _ConfigAllElement;
#ifdef __cplusplus
static_assert(sizeof(_ConfigAllElement) == 6);
#else
_Static_assert(sizeof(_ConfigAllElement) == 6, "6 bytes on the wire");
#endif

#ifdef __cplusplus
namespace kyvo::vireon6::networking {

// Reads the line starting at *position (text need not be terminated: nothing at or past
// `length` is read). 0 on success with *position advanced, -1002 for malformed text or a
// null argument, -2 for an unknown tag; on failure record and position are unchanged.
int ParseConfigRecord(const char* text, size_t length, _ConfigAllElement* record, size_t* position);
// Writes the read-back line of the record: at most capacity - 1 characters and a zero.
int FormatConfigRecord(char* dst, size_t capacity, const _ConfigAllElement* record);
// Offset just behind "<spn>," that opens the signal's line, or kConfigNotFound.
inline constexpr size_t kConfigNotFound = static_cast<size_t>(-1);
size_t FindConfigValue(int32_t spn, size_t length, const char* text);

}  // namespace kyvo::vireon6::networking
#endif  // __cplusplus

// Serialisers: the line of one value as text written for a device. The plain forms hand out
// the line in C-allocator memory in *out (release with free or c_kyvo_vireon6_free_memory);
// the no_malloc forms copy it with its zero byte into dst and refuse a line that does not fit
// (-10026, CouldNotSerialize; dst left empty). A null output gives -1002 (InvalidParamValue).
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_int(int32_t spn, int32_t value, char** out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_double(int32_t spn, char** out, double value);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_bool(int32_t spn, bool value, char** out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_pgn(int32_t spn, uint16_t pgn, uint16_t period, char** out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_int_no_malloc(int32_t spn, int32_t value, char* dst, uint32_t capacity);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_double_no_malloc(int32_t spn, char* dst, uint32_t capacity,
                                                                double value);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_bool_no_malloc(int32_t spn, bool value, char* dst, uint32_t capacity);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_serialize_pgn_no_malloc(int32_t spn, uint16_t pgn, uint16_t period, char* dst,
                                                             uint32_t capacity);
// Deserialisers: the value of signal `spn` in text read back from a device (the first
// `length` bytes; every value tagged s with its raw 32-bit value). A double is the raw
// value's single-precision number, a boolean any nonzero value, a frame period the low 16
// bits (frame) and the high 16 bits (period in milliseconds). -10004 (NotFound) when the text holds no
// line of the signal, -1002 for a malformed line, null text or output, or length 0; outputs
// are written only on success.
KYVO_C_EXPORT int32_t c_kyvo_vireon6_deserialize_int(int32_t spn, const char* text, uint32_t length, int32_t* out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_deserialize_double(int32_t spn, const char* text, uint32_t length, double* out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_deserialize_bool(int32_t spn, const char* text, uint32_t length, bool* out);
KYVO_C_EXPORT int32_t c_kyvo_vireon6_deserialize_pgn(int32_t spn, const char* text, uint32_t length, uint16_t* pgn,
                                                     uint16_t* period);
// Frees the block *memory points to and sets the pointer to null; null is accepted.
KYVO_C_EXPORT void c_kyvo_vireon6_free_memory(char** memory);
