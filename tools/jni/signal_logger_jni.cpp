// The natives of com.kyvo.vireon6.jni.SignalLoggerJNI: the log directory, starting and
// stopping the logger, automatic logging, user schemas and user signals of every kind.
//
// Each writer hands the logger one payload in the byte layout the replay natives and every
// log reader decode (little-endian, no terminators):
//   raw, string, schema value   the bytes as given
//   boolean                     one byte, 0 or 1
//   integer, double             8 bytes; float 4 bytes
//   arrays                      the elements back to back
//   string array                per element a 32-bit byte count, then the bytes
// Units travel only with the integer, float and double kinds and their arrays.
//
// Null strings or arrays, a schema range outside its array or buffer, and a buffer without a
// direct address are refused with InvalidParamValue before the logger is called.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "jni/jni_support.h"
#include "log/yarl_user_types.h"
#include "platform/can/logger_entry_points.h"
#include "platform/can/network_state_manager.h"

namespace {

using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::LocalRef;
using kyvo::vireon::jni::UtfText;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
namespace can = kyvo::vireon::platform::can;

// Where an empty payload points: the logger is never handed a null pointer.
constexpr uint8_t kNoBytes[1] = {0};

// The elements of a primitive Java array for the length of one call, released without copying
// anything back (the logger only reads them).
template <class Array, class Element, Element* (JNIEnv::*Get)(Array, jboolean*),
          void (JNIEnv::*Release)(Array, Element*, jint)>
class Elements {
 public:
  // A null array returns before any JNI call and leaves the count zero and the pointer null, which
  // the bool conversion reports as false. The array reference is borrowed, so the object must not
  // outlive the native call that received it.
  Elements(JNIEnv* env, Array array) noexcept : env_(env), array_(array) {
    if (array == nullptr) return;
    count_ = env->GetArrayLength(array);
    // The virtual machine may pin the array or hand out a copy. Which one it chose is not asked
    // for, since the release is the same either way.
    data_ = (env->*Get)(array, nullptr);
  }
  ~Elements() {
    // JNI_ABORT frees a copy without writing it to the Java array. Only a pointer that was really
    // obtained is released.
    if (data_ != nullptr) (env_->*Release)(array_, data_, JNI_ABORT);
  }
  // A copied object would release the same elements a second time.
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;

  // False for a null array, or when the virtual machine could not give the elements.
  explicit operator bool() const noexcept { return array_ != nullptr && (data_ != nullptr || count_ == 0); }
  jsize count() const noexcept { return count_; }
  // Never null for an array that is there, even an empty one.
  const uint8_t* bytes() const noexcept {
    if (data_ != nullptr) return reinterpret_cast<const uint8_t*>(data_);
    return array_ != nullptr ? kNoBytes : nullptr;
  }
  // Bytes, not elements: three longs give 24. Only for one-byte elements does this equal count().
  uint32_t size() const noexcept { return static_cast<uint32_t>(count_) * sizeof(Element); }

 private:
  JNIEnv* env_;
  Array array_;
  jsize count_ = 0;
  Element* data_ = nullptr;
};

using ByteElements = Elements<jbyteArray, jbyte, &JNIEnv::GetByteArrayElements, &JNIEnv::ReleaseByteArrayElements>;
using BooleanElements =
    Elements<jbooleanArray, jboolean, &JNIEnv::GetBooleanArrayElements, &JNIEnv::ReleaseBooleanArrayElements>;
using LongElements = Elements<jlongArray, jlong, &JNIEnv::GetLongArrayElements, &JNIEnv::ReleaseLongArrayElements>;
using FloatElements = Elements<jfloatArray, jfloat, &JNIEnv::GetFloatArrayElements, &JNIEnv::ReleaseFloatArrayElements>;
using DoubleElements =
    Elements<jdoubleArray, jdouble, &JNIEnv::GetDoubleArrayElements, &JNIEnv::ReleaseDoubleArrayElements>;

// A Java int's low 16 bits name the schema kind.
UserSchemaType SchemaKind(jint kind) { return static_cast<UserSchemaType>(static_cast<uint16_t>(kind)); }

// Every writer in the file ends here, after its own null checks. The views and the data pointer
// belong to the caller's locals, which stay alive until this returns; the offset is passed on
// unchanged.
jint Log(std::string_view name, std::string_view units, std::string_view schemaName, UserSchemaType schemaKind,
         UserDataType kind, const uint8_t* data, uint32_t size, jdouble offset) {
  // An empty vector may return null from data(), as happens for a string array without elements.
  // The size stays 0, so the placeholder byte is not part of the payload.
  if (data == nullptr) data = kNoBytes;
  return Guarded(kInternalError, [&] {
    // The braces reject a narrowing conversion at compile time, so a status type wider than jint
    // would not be cut silently.
    return jint{can::CANComm_LogUserSignal(name, units, schemaName, schemaKind, kind, data, size, offset)};
  });
}

// A signal without units or schema.
jint LogPlain(std::string_view name, UserDataType kind, const uint8_t* data, uint32_t size, jdouble offset) {
  // The two empty views stand for units and schema name, in that order. Both are string views, so
  // swapping them elsewhere would still compile.
  return Log(name, {}, {}, UserSchemaType{}, kind, data, size, offset);
}

// A scalar of the width of T, in native (little-endian) byte order.
template <class T>
jint LogScalar(JNIEnv* env, jstring name, jstring units, UserDataType kind, T value, jdouble offset) {
  // Units are required as much as the name: a caller with no units must pass an empty string,
  // because null refuses the whole call.
  const UtfText nameText(env, name);
  const UtfText unitsText(env, units);
  if (!nameText || !unitsText) return kNullArgumentStatus;
  uint8_t bytes[sizeof(T)];
  // Copying the object's bytes avoids any aliasing or alignment question. The integer 1 becomes 01
  // followed by seven zero bytes, and the float 1.0 becomes 00 00 80 3F.
  std::memcpy(bytes, &value, sizeof(T));
  return Log(nameText.view(), unitsText.view(), {}, UserSchemaType{}, kind, bytes, sizeof(T), offset);
}

// The caller names ArrayElements explicitly and Array is deduced from the argument, so a wrapper
// that does not fit the Java array type fails to compile. The elements are held until Log has
// returned and are released by the destructor.
template <class ArrayElements, class Array>
jint LogArray(JNIEnv* env, jstring name, jstring units, UserDataType kind, Array values, jdouble offset) {
  const UtfText nameText(env, name);
  const UtfText unitsText(env, units);
  const ArrayElements elements(env, values);
  if (!nameText || !unitsText || !elements) return kNullArgumentStatus;
  return Log(nameText.view(), unitsText.view(), {}, UserSchemaType{}, kind, elements.bytes(), elements.size(), offset);
}

// Whether [start, start + length) lies inside a region of `capacity` bytes.
bool RangeInside(jint start, jint length, int64_t capacity) {
  // The sum is taken in 64 bits because two large jint values would overflow: 2147483647 + 1 stays
  // positive and is refused. With a capacity of 8, start 4 and length 4 fit, length 5 does not,
  // and start 8 with length 0 is allowed. A capacity of -1 refuses every range.
  return start >= 0 && length >= 0 && static_cast<int64_t>(start) + length <= capacity;
}

// Shared by the byte-array and direct-buffer writers, which differ only in where base and capacity
// come from. Both start and length count bytes, and the caller must keep the memory behind base
// alive during the call.
jint LogSchemaValue(JNIEnv* env, jstring name, jstring schemaName, jint kind, const uint8_t* base, int64_t capacity,
                    jint start, jint length, jdouble offset) {
  const UtfText nameText(env, name);
  const UtfText schemaText(env, schemaName);
  // The range is checked before base + start is formed, since even computing a pointer outside the
  // region is undefined.
  if (!nameText || !schemaText || base == nullptr || !RangeInside(start, length, capacity)) {
    return kNullArgumentStatus;
  }
  // Start 2 and length 3 log the bytes at indexes 2, 3 and 4. The length is known to be
  // non-negative by now, so the cast keeps its value. Units are left empty because a schema value
  // has none.
  return Log(nameText.view(), {}, schemaText.view(), SchemaKind(kind), UserDataType::SchemaValue, base + start,
             static_cast<uint32_t>(length), offset);
}

}  // namespace

// The 1 after the underscore is JNI's escape for an underscore in a Java name, so the Java method
// is JNI_SetLoggerPath and so on. The virtual machine finds these functions by name alone:
// renaming the package, class or method on one side breaks the link when the native is first
// called, not at build time.
#define KYVO_SIGNAL_LOGGER_JNI(Method) Java_com_kyvo_vireon6_jni_SignalLoggerJNI_JNI_1##Method

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(SetLoggerPath)(JNIEnv* env, jclass, jstring path) {
  return kyvo::vireon::jni::CallWithText(env, path, can::CANComm_SetLoggerPath);
}

// No running flag is kept in this layer, here or in StopLogger, so the answer to a repeated call
// is whatever status the entry point returns.
KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(StartLogger)(JNIEnv*, jclass) {
  return Guarded(kInternalError, [] { return jint{can::CANComm_StartLogger()}; });
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(StopLogger)(JNIEnv*, jclass) {
  return Guarded(kInternalError, [] { return jint{can::CANComm_StopLogger()}; });
}

// Unlike its neighbours this reaches the logger manager of the shared NetworkStateManager instance
// directly, without a CANComm function.
KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(EnableAutoLogging)(JNIEnv*, jclass, jboolean enable) {
  return Guarded(kInternalError, [&] {
    return jint{
        can::NetworkStateManager::GetInstance()._loggerManager.EnableAutoLogging(kyvo::vireon::jni::ToBool(enable))};
  });
}

// An empty schema array is not refused here: it reaches the logger with a size of 0 and a pointer
// that is not null.
KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(AddSchema)(JNIEnv* env, jclass, jstring name, jint kind,
                                                             jbyteArray schema) {
  const UtfText nameText(env, name);
  const ByteElements bytes(env, schema);
  if (!nameText || !bytes) return kNullArgumentStatus;
  return Guarded(kInternalError, [&] {
    return jint{can::CANComm_AddUserSchema(nameText.view(), SchemaKind(kind), bytes.bytes(), bytes.size())};
  });
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(AddSchemaString)(JNIEnv* env, jclass, jstring name, jint kind,
                                                                   jstring schema) {
  const UtfText nameText(env, name);
  const UtfText schemaText(env, schema);
  if (!nameText || !schemaText) return kNullArgumentStatus;
  // The length is in bytes of modified UTF-8, not in Java characters, so "é" counts 2, and it
  // leaves out the terminator. It is asked for only after the null check, because JNI requires a
  // real string here.
  const auto size = static_cast<uint32_t>(env->GetStringUTFLength(schema));
  return Guarded(kInternalError, [&] {
    return jint{can::CANComm_AddUserSchema(nameText.view(), SchemaKind(kind),
                                           reinterpret_cast<const uint8_t*>(schemaText.c_str()), size)};
  });
}

// The boolean result has no room for a status, so a null name or an internal failure looks the
// same to Java as a schema that is not there.
KYVO_C_EXPORT jboolean JNICALL KYVO_SIGNAL_LOGGER_JNI(HasSchema)(JNIEnv* env, jclass, jstring name, jint kind) {
  const UtfText nameText(env, name);
  if (!nameText) return JNI_FALSE;
  return Guarded(jboolean{JNI_FALSE}, [&] {
    return can::CANComm_HasUserSchema(nameText.view(), SchemaKind(kind)) ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE};
  });
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteSchemaValue)(JNIEnv* env, jclass, jstring name,
                                                                    jstring schemaName, jint kind, jbyteArray data,
                                                                    jint start, jint length, jdouble offset) {
  // A null array yields a null base and a capacity of 0, which LogSchemaValue turns into the
  // refusal, so no separate check is needed. The wrapper lives until the return expression has
  // been evaluated, which keeps the bytes valid while they are logged.
  const ByteElements bytes(env, data);
  return LogSchemaValue(env, name, schemaName, kind, bytes.bytes(), bytes.count(), start, length, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteSchemaBuffer)(JNIEnv* env, jclass, jstring name,
                                                                     jstring schemaName, jint kind, jobject buffer,
                                                                     jint start, jint length, jdouble offset) {
  const uint8_t* base = nullptr;
  int64_t capacity = 0;
  if (buffer != nullptr) {
    // For a heap buffer JNI answers a null address and a capacity of -1. The address is that of
    // the buffer's first byte, so start is counted from there and the Java buffer's current
    // position has no effect. Nothing is released afterwards, as the memory belongs to the buffer.
    base = static_cast<const uint8_t*>(env->GetDirectBufferAddress(buffer));
    capacity = env->GetDirectBufferCapacity(buffer);
  }
  return LogSchemaValue(env, name, schemaName, kind, base, capacity, start, length, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteRaw)(JNIEnv* env, jclass, jstring name, jbyteArray data,
                                                            jdouble offset) {
  const UtfText nameText(env, name);
  const ByteElements bytes(env, data);
  if (!nameText || !bytes) return kNullArgumentStatus;
  return LogPlain(nameText.view(), UserDataType::Raw, bytes.bytes(), bytes.size(), offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteBoolean)(JNIEnv* env, jclass, jstring name, jboolean value,
                                                                jdouble offset) {
  const UtfText nameText(env, name);
  if (!nameText) return kNullArgumentStatus;
  // The payload byte is written as exactly 1 or 0 instead of forwarding the jboolean's own byte.
  const uint8_t byte = kyvo::vireon::jni::ToBool(value) ? 1 : 0;
  return LogPlain(nameText.view(), UserDataType::Boolean, &byte, 1, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteInteger)(JNIEnv* env, jclass, jstring name, jlong value,
                                                                jstring units, jdouble offset) {
  // The template argument fixes the payload at eight bytes whatever the value, so small integers
  // are not shortened.
  return LogScalar<int64_t>(env, name, units, UserDataType::Integer, value, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteFloat)(JNIEnv* env, jclass, jstring name, jfloat value,
                                                              jstring units, jdouble offset) {
  // The value stays a float: widening it to double would produce eight bytes under a kind that is
  // read as four.
  return LogScalar<float>(env, name, units, UserDataType::Float, value, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteDouble)(JNIEnv* env, jclass, jstring name, jdouble value,
                                                               jstring units, jdouble offset) {
  return LogScalar<double>(env, name, units, UserDataType::Double, value, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteString)(JNIEnv* env, jclass, jstring name, jstring value,
                                                               jdouble offset) {
  const UtfText nameText(env, name);
  const UtfText valueText(env, value);
  if (!nameText || !valueText) return kNullArgumentStatus;
  // As in AddSchemaString, this is the encoded byte count. An embedded U+0000 is encoded as C0 80
  // and counted as two bytes, so the text is not cut at it.
  const auto size = static_cast<uint32_t>(env->GetStringUTFLength(value));
  return LogPlain(nameText.view(), UserDataType::String, reinterpret_cast<const uint8_t*>(valueText.c_str()), size,
                  offset);
}

// Java keeps booleans as 0 or 1 bytes, which is the payload's form.
KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteBooleanArray)(JNIEnv* env, jclass, jstring name,
                                                                     jbooleanArray values, jdouble offset) {
  const UtfText nameText(env, name);
  const BooleanElements elements(env, values);
  if (!nameText || !elements) return kNullArgumentStatus;
  // A jboolean is one byte wide, so the size equals the number of elements.
  return LogPlain(nameText.view(), UserDataType::BooleanArray, elements.bytes(), elements.size(), offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteIntegerArray)(JNIEnv* env, jclass, jstring name,
                                                                     jlongArray values, jstring units, jdouble offset) {
  // The wrapper type and the UserDataType must be changed together: the compiler checks the
  // wrapper against the array, but nothing checks that the kind matches the element width.
  return LogArray<LongElements>(env, name, units, UserDataType::IntegerArray, values, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteFloatArray)(JNIEnv* env, jclass, jstring name,
                                                                   jfloatArray values, jstring units, jdouble offset) {
  return LogArray<FloatElements>(env, name, units, UserDataType::FloatArray, values, offset);
}

KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteDoubleArray)(JNIEnv* env, jclass, jstring name,
                                                                    jdoubleArray values, jstring units,
                                                                    jdouble offset) {
  return LogArray<DoubleElements>(env, name, units, UserDataType::DoubleArray, values, offset);
}

// Packs the elements one at a time (each element's reference is dropped before the next).
KYVO_C_EXPORT jint JNICALL KYVO_SIGNAL_LOGGER_JNI(WriteStringArray)(JNIEnv* env, jclass, jstring name,
                                                                    jobjectArray values, jdouble offset) {
  const UtfText nameText(env, name);
  if (!nameText || values == nullptr) return kNullArgumentStatus;
  // Collects the whole payload before anything is logged. The array {"a", "bc"} packs to 01 00 00
  // 00 61 02 00 00 00 62 63, eleven bytes, and an empty string still takes its four count bytes,
  // so it keeps its place in the list.
  std::vector<uint8_t> packed;
  const jsize n = env->GetArrayLength(values);
  for (jsize i = 0; i < n; ++i) {
    // Declared before text so that it is destroyed after it: the characters must be released while
    // the string reference is still valid.
    const LocalRef<jstring> element(env, static_cast<jstring>(env->GetObjectArrayElement(values, i)));
    const UtfText text(env, element.get());
    // One null element refuses the entire array. Since the logger is called only after the loop,
    // no partial array is recorded.
    if (!text) return kNullArgumentStatus;
    const auto length = static_cast<uint32_t>(env->GetStringUTFLength(element.get()));
    // Growing the vector can throw, and a C++ exception must not leave a native method. The false
    // fallback is turned into kInternalError below.
    const bool appended = Guarded(false, [&] {
      uint8_t count[4];
      // The count is copied in native byte order, the same way ReplayStringArrayElements copies it
      // back out.
      std::memcpy(count, &length, sizeof count);
      packed.insert(packed.end(), count, count + sizeof count);
      packed.insert(packed.end(), text.c_str(), text.c_str() + length);
      return true;
    });
    if (!appended) return kInternalError;
  }
  return LogPlain(nameText.view(), UserDataType::StringArray, packed.data(), static_cast<uint32_t>(packed.size()),
                  offset);
}
