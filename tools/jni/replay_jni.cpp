// The natives of com.kyvo.vireon6.jni.YarlReplayJNI: the replay controls, and the typed
// getters that fetch the latest replayed value of a user signal and store it, with its
// timestamp and units, in the receiver's fields timestampSec, units and data.
//
// Payloads are read in the layouts the signal-logger natives write (little-endian): a scalar
// shorter than its width fills the low-order bytes, array counts round down, and a string
// array's last element keeps what is left when its count claims more. A getter writes no
// field unless it returns 0.
//
// Replayed bytes come from a file, not from Java: texts are decoded here (up to the first
// zero byte; a malformed sequence becomes U+FFFD) instead of being handed to the virtual
// machine as modified UTF-8 it would trust, and booleans are stored as 0 or 1 only.
#include <jni.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "jni/jni_cache.h"
#include "jni/jni_support.h"
#include "jni/replay_payload.h"
#include "log/yarl_user_types.h"
#include "platform/sim_platform.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::LocalRef;
using kyvo::vireon::jni::UtfText;
using kyvo::vireon6::yarl::UserDataType;
using kyvo::vireon6::yarl::UserSchemaType;
namespace platform = kyvo::vireon::platform;

constexpr jint kKindMismatch = StatusCode::InvalidParamValue;

const kyvo::vireon::jni::YarlReplayJNIFields& Fields() { return kyvo::vireon::jni::YarlReplayJNI(); }

jstring NewText(JNIEnv* env, std::string_view bytes) {
  const std::u16string text = kyvo::vireon::jni::DecodeReplayText(bytes);
  return env->NewString(reinterpret_cast<const jchar*>(text.data()), static_cast<jsize>(text.size()));
}

// The first sizeof(T) bytes of the payload; missing bytes read as zero.
template <class T>
T Scalar(const std::vector<uint8_t>& payload) {
  uint8_t bytes[sizeof(T)] = {};
  std::memcpy(bytes, payload.data(), std::min(payload.size(), sizeof(T)));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

// A primitive array of the payload's whole elements, copied in order.
template <class Element, class Array>
Array NewPrimitiveArray(JNIEnv* env, const std::vector<uint8_t>& payload, Array (JNIEnv::*make)(jsize),
                        void (JNIEnv::*fill)(Array, jsize, jsize, const Element*)) {
  const size_t count = payload.size() / sizeof(Element);
  std::vector<Element> elements(count);
  if (count != 0) std::memcpy(elements.data(), payload.data(), count * sizeof(Element));
  Array array = (env->*make)(static_cast<jsize>(count));
  if (array != nullptr && count != 0) (env->*fill)(array, 0, static_cast<jsize>(count), elements.data());
  return array;
}

// The Java value of a payload of the given kind; null when the virtual machine could not make it.
jobject MakeValue(JNIEnv* env, UserDataType kind, const std::vector<uint8_t>& payload) {
  const auto& f = Fields();
  switch (kind) {
    case UserDataType::Raw:
    case UserDataType::SchemaValue:
      return NewPrimitiveArray<jbyte>(env, payload, &JNIEnv::NewByteArray, &JNIEnv::SetByteArrayRegion);
    case UserDataType::Boolean:
      return env->NewObject(f.booleanClass, f.booleanInit, Scalar<uint8_t>(payload) != 0 ? JNI_TRUE : JNI_FALSE);
    case UserDataType::Integer:
      return env->NewObject(f.longClass, f.longInit, static_cast<jlong>(Scalar<int64_t>(payload)));
    case UserDataType::Float:
      return env->NewObject(f.floatClass, f.floatInit, static_cast<jfloat>(Scalar<float>(payload)));
    case UserDataType::Double:
      return env->NewObject(f.doubleClass, f.doubleInit, static_cast<jdouble>(Scalar<double>(payload)));
    case UserDataType::String:
      return NewText(env, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
    case UserDataType::BooleanArray: {
      std::vector<uint8_t> normalised(payload.size());
      std::transform(payload.begin(), payload.end(), normalised.begin(),
                     [](uint8_t b) { return static_cast<uint8_t>(b != 0 ? JNI_TRUE : JNI_FALSE); });
      return NewPrimitiveArray<jboolean>(env, normalised, &JNIEnv::NewBooleanArray, &JNIEnv::SetBooleanArrayRegion);
    }
    case UserDataType::IntegerArray:
      return NewPrimitiveArray<jlong>(env, payload, &JNIEnv::NewLongArray, &JNIEnv::SetLongArrayRegion);
    case UserDataType::FloatArray:
      return NewPrimitiveArray<jfloat>(env, payload, &JNIEnv::NewFloatArray, &JNIEnv::SetFloatArrayRegion);
    case UserDataType::DoubleArray:
      return NewPrimitiveArray<jdouble>(env, payload, &JNIEnv::NewDoubleArray, &JNIEnv::SetDoubleArrayRegion);
    case UserDataType::StringArray: {
      const auto elements = kyvo::vireon::jni::ReplayStringArrayElements(
          std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
      jobjectArray array = env->NewObjectArray(static_cast<jsize>(elements.size()), f.stringClass, nullptr);
      if (array == nullptr) return nullptr;
      for (size_t i = 0; i < elements.size(); ++i) {
        const LocalRef<jstring> text(env, NewText(env, elements[i]));
        if (!text) {
          env->DeleteLocalRef(array);
          return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(i), text.get());
      }
      return array;
    }
    default:
      return nullptr;
  }
}

// The getter of one data kind. `schemaKind` is the kind a schema value must carry; null for
// the other getters.
jint GetUserSignal(JNIEnv* env, jobject self, jstring name, UserDataType wanted, const jint* schemaKind) {
  const UtfText nameText(env, name);
  if (!nameText) return kNullArgumentStatus;
  std::string units;
  std::vector<uint8_t> payload;
  double timestamp = 0.0;
  UserDataType kind{};
  UserSchemaType replayedSchema{};
  const jint status = Guarded(kInternalError, [&] {
    return jint{platform::ReplayGetUserSignal(nameText.view(), &units, kind,
                                              schemaKind != nullptr ? &replayedSchema : nullptr, payload, timestamp)};
  });
  if (status != 0) return status;
  if (kind != wanted) return kKindMismatch;
  if (schemaKind != nullptr && replayedSchema != static_cast<UserSchemaType>(static_cast<uint16_t>(*schemaKind))) {
    return kKindMismatch;
  }
  const LocalRef<jstring> unitsText(env, NewText(env, units));
  if (!unitsText) return kInternalError;
  const LocalRef<jobject> value(env, Guarded(jobject{nullptr}, [&] { return MakeValue(env, kind, payload); }));
  if (!value) return kInternalError;
  const auto& f = Fields();
  env->SetDoubleField(self, f.timestampSec, timestamp);
  env->SetObjectField(self, f.units, unitsText.get());
  env->SetObjectField(self, f.data, value.get());
  return 0;
}

}  // namespace

#define KYVO_REPLAY_JNI(Method) Java_com_kyvo_vireon6_jni_YarlReplayJNI_JNI_1##Method

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(LoadFile)(JNIEnv* env, jclass, jstring path) {
  return kyvo::vireon::jni::CallWithText(env, path, platform::ReplayLoadFile);
}

KYVO_C_EXPORT void JNICALL KYVO_REPLAY_JNI(CloseFile)(JNIEnv*, jclass) {
  Guarded(0, [] {
    platform::ReplayCloseFile();
    return 0;
  });
}

KYVO_C_EXPORT jboolean JNICALL KYVO_REPLAY_JNI(IsFileLoaded)(JNIEnv*, jclass) {
  return Guarded(jboolean{JNI_FALSE},
                 [] { return platform::ReplayIsFileLoaded() ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE}; });
}

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(Play)(JNIEnv*, jclass) {
  return Guarded(kInternalError, [] { return jint{platform::ReplayPlay()}; });
}

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(Pause)(JNIEnv*, jclass) {
  return Guarded(kInternalError, [] { return jint{platform::ReplayPause()}; });
}

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(Stop)(JNIEnv*, jclass) {
  return Guarded(kInternalError, [] { return jint{platform::ReplayStop()}; });
}

KYVO_C_EXPORT jboolean JNICALL KYVO_REPLAY_JNI(IsPlaying)(JNIEnv*, jclass, jdouble timeoutSeconds) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    return platform::ReplayIsRunning(kyvo::vireon::jni::ReplayWaitMs(timeoutSeconds)) ? jboolean{JNI_TRUE}
                                                                                      : jboolean{JNI_FALSE};
  });
}

KYVO_C_EXPORT jboolean JNICALL KYVO_REPLAY_JNI(IsFinished)(JNIEnv*, jclass) {
  return Guarded(jboolean{JNI_FALSE},
                 [] { return platform::ReplayIsFinished() ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE}; });
}

KYVO_C_EXPORT void JNICALL KYVO_REPLAY_JNI(SetSpeed)(JNIEnv*, jclass, jdouble speed) {
  Guarded(0, [&] {
    platform::ReplaySetSpeed(speed);
    return 0;
  });
}

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(StepTiming)(JNIEnv*, jclass, jdouble stepSeconds) {
  return Guarded(kInternalError, [&] { return jint{platform::ReplayStepTiming(stepSeconds)}; });
}

KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(GetSchemaValue)(JNIEnv* env, jobject self, jstring name, jint kind) {
  return GetUserSignal(env, self, name, UserDataType::SchemaValue, &kind);
}

#define KYVO_REPLAY_GETTER(Method, Kind)                                                         \
  KYVO_C_EXPORT jint JNICALL KYVO_REPLAY_JNI(Method)(JNIEnv * env, jobject self, jstring name) { \
    return GetUserSignal(env, self, name, UserDataType::Kind, nullptr);                          \
  }
KYVO_REPLAY_GETTER(GetRaw, Raw)
KYVO_REPLAY_GETTER(GetBoolean, Boolean)
KYVO_REPLAY_GETTER(GetInteger, Integer)
KYVO_REPLAY_GETTER(GetFloat, Float)
KYVO_REPLAY_GETTER(GetDouble, Double)
KYVO_REPLAY_GETTER(GetString, String)
KYVO_REPLAY_GETTER(GetBooleanArray, BooleanArray)
KYVO_REPLAY_GETTER(GetIntegerArray, IntegerArray)
KYVO_REPLAY_GETTER(GetFloatArray, FloatArray)
KYVO_REPLAY_GETTER(GetDoubleArray, DoubleArray)
KYVO_REPLAY_GETTER(GetStringArray, StringArray)
#undef KYVO_REPLAY_GETTER
