// The configuration natives: ConfigJNI writes and reads a device's configuration as
// configuration text (through its serializedString field) and turns single values into and
// out of that text; ControlConfigJNI applies the configuration text a control request
// carries; HardwareJNI computes the device hash every other native takes.
//
// The natives that return a value instead of a status (the deserialisers, the device hash)
// return 0, 0.0 or false when their export stores nothing: a failed export leaves its result
// place unwritten, and the Java caller must never see an undefined value.
#include <jni.h>

#include <cstdint>
#include <cstdlib>
#include <locale>
#include <sstream>

#include "capi/config_text.h"
#include "capi/config_transfer.h"
#include "jni/error_reporting_jni.h"
#include "jni/jni_cache.h"
#include "jni/jni_support.h"
#include "platform/device_hash.h"

namespace {

using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::LocalRef;
using kyvo::vireon::jni::ToBool;
using kyvo::vireon::jni::UtfText;

constexpr int32_t kContext = 0;
constexpr bool kAlternateIds = false;

// The Java string of configuration text the export allocated (released here); "" for none.
jstring TakeText(JNIEnv* env, char* text) {
  jstring result = env->NewStringUTF(text != nullptr ? text : "");
  std::free(text);
  return result;
}

// Modified UTF-8 byte length of a Java string's text, without a terminator.
uint32_t UtfLength(JNIEnv* env, jstring str) { return static_cast<uint32_t>(env->GetStringUTFLength(str)); }

template <class T, class Export>
T Deserialize(JNIEnv* env, jint spn, jstring text, Export deserialize) {
  const UtfText config(env, text);
  if (!config) return T{};
  T value{};
  const uint32_t length = UtfLength(env, text);
  return Guarded(T{}, [&] {
    (void)deserialize(spn, config.c_str(), length, &value);
    return value;
  });
}

}  // namespace

// Sends the receiver's serializedString to the device.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_SetConfigs(JNIEnv* env, jobject self,
                                                                                  jstring network, jint deviceHash,
                                                                                  jboolean applyAll,
                                                                                  jboolean resendUnchanged,
                                                                                  jdouble timeoutSeconds) {
  const UtfText net(env, network);
  if (!net) return kNullArgumentStatus;
  const LocalRef<jstring> serialized(
      env, static_cast<jstring>(env->GetObjectField(self, kyvo::vireon::jni::ConfigJNI().serializedString)));
  const UtfText config(env, serialized.get());
  if (!config) return kNullArgumentStatus;
  const uint32_t length = UtfLength(env, serialized.get());
  return Guarded(kInternalError, [&] {
    return jint{c_kyvo_vireon6_set_configs(kContext, net.c_str(), static_cast<uint32_t>(deviceHash), config.c_str(),
                                           length, ToBool(applyAll), ToBool(resendUnchanged), kAlternateIds,
                                           timeoutSeconds)};
  });
}

// Replaces the receiver's serializedString with the device's text when the device answered;
// otherwise the field keeps its value.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_GetConfigs(JNIEnv* env, jobject self,
                                                                                  jstring network, jint deviceHash,
                                                                                  jdouble timeoutSeconds) {
  const UtfText net(env, network);
  if (!net) return kNullArgumentStatus;
  char* text = nullptr;
  const jint status = Guarded(kInternalError, [&] {
    return jint{c_kyvo_vireon6_get_configs(kContext, net.c_str(), static_cast<uint32_t>(deviceHash), &text,
                                           kAlternateIds, timeoutSeconds)};
  });
  if (text != nullptr) {
    const LocalRef<jstring> result(env, TakeText(env, text));
    if (result) env->SetObjectField(self, kyvo::vireon::jni::ConfigJNI().serializedString, result.get());
  }
  return status;
}

KYVO_C_EXPORT jstring JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializedouble(JNIEnv* env, jclass, jint spn,
                                                                                          jdouble value) {
  char* text = nullptr;
  Guarded(0, [&] { return c_kyvo_vireon6_serialize_double(spn, &text, value); });
  return TakeText(env, text);
}

KYVO_C_EXPORT jstring JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializeint(JNIEnv* env, jclass, jint spn,
                                                                                       jint value) {
  char* text = nullptr;
  Guarded(0, [&] { return c_kyvo_vireon6_serialize_int(spn, value, &text); });
  return TakeText(env, text);
}

KYVO_C_EXPORT jstring JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializeboolean(JNIEnv* env, jclass,
                                                                                           jint spn, jboolean value) {
  char* text = nullptr;
  Guarded(0, [&] { return c_kyvo_vireon6_serialize_bool(spn, ToBool(value), &text); });
  return TakeText(env, text);
}

KYVO_C_EXPORT jdouble JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Deserializedouble(JNIEnv* env, jclass,
                                                                                            jint spn, jstring text) {
  return Deserialize<double>(env, spn, text, c_kyvo_vireon6_deserialize_double);
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Deserializeint(JNIEnv* env, jclass, jint spn,
                                                                                      jstring text) {
  return Deserialize<int32_t>(env, spn, text, c_kyvo_vireon6_deserialize_int);
}

KYVO_C_EXPORT jboolean JNICALL Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Deserializeboolean(JNIEnv* env, jclass,
                                                                                              jint spn, jstring text) {
  return Deserialize<bool>(env, spn, text, c_kyvo_vireon6_deserialize_bool) ? JNI_TRUE : JNI_FALSE;
}

// With apply false nothing is sent and the result is 0, whatever the text holds.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_controls_jni_ControlConfigJNI_JNI_1RequestConfigApply(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jstring configText, jboolean apply, jdouble timeoutSeconds) {
  const UtfText net(env, network);
  const UtfText config(env, configText);
  if (!net || !config) return kNullArgumentStatus;
  const uint32_t length = UtfLength(env, configText);
  return Guarded(kInternalError, [&] {
    return jint{c_kyvo_vireon6_requestConfigApply(net.c_str(), static_cast<uint32_t>(deviceHash), config.c_str(),
                                                  length, ToBool(apply), timeoutSeconds)};
  });
}

// The bus name does not enter the hash. 0 for an unknown model, a refused device number or a
// null text: 0 addresses no device, so every native given it answers InvalidParamValue. A
// refused number or model is reported as the device classes report it, naming the device
// ("ferrik q 64 (\"\")"), so that a mistyped number is seen before its requests fail.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_hardware_jni_HardwareJNI_getDeviceHash(JNIEnv* env, jclass,
                                                                                        jint deviceNumber,
                                                                                        jstring model,
                                                                                        jstring network) {
  const UtfText modelText(env, model);
  const UtfText net(env, network);
  if (!modelText || !net) return 0;
  uint32_t hash = 0;
  return Guarded(jint{0}, [&] {
    const int32_t status = c_kyvo_vireon6_encode_device(deviceNumber, modelText.c_str(), net.c_str(), &hash);
    if (status != 0) {
      hash = 0;
      std::ostringstream device;
      device.imbue(std::locale::classic());
      device << modelText.c_str() << ' ' << deviceNumber << " (\"" << net.c_str() << "\")";
      kyvo::vireon::jni::ReportStatus(env, status, device.str().c_str());
    }
    return static_cast<jint>(hash);
  });
}
