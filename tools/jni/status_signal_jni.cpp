// The natives of com.kyvo.vireon6.jni.StatusSignalJNI: an object stands for one signal of one
// device (bus name, device hash, signal number) and receives the last value read with its
// timestamps. The natives read those fields, call the signal-read or update-frequency export
// and write the answer back or return it.
//
// Null strings, arrays or array elements are refused with InvalidParamValue before any export
// is called. The array natives hold one element reference at a time, so a long array never
// runs past the virtual machine's local-reference capacity.
#include <jni.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "capi/bus_utilization.h"
#include "capi/update_frequencies.h"
#include "jni/jni_cache.h"
#include "jni/jni_support.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "platform/can/signal_read.h"

namespace {

using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::LocalRef;
using kyvo::vireon::jni::UtfText;
using kyvo::vireon6::networking::SignalRef;
using kyvo::vireon6::networking::SignalValue;

// Both the CAN 2.0 and the CAN FD bit: only the units are wanted.
constexpr int32_t kAnyNetworkType = 3;
constexpr int32_t kSignalContext = 0;
// Marks an answer the read did not write.
constexpr int32_t kNotAnswered = INT32_MIN;

const kyvo::vireon::jni::StatusSignalJNIFields& SignalFields() { return kyvo::vireon::jni::StatusSignalJNI(); }

// The request of a signal object: only the low 16 bits of its signal number count.
SignalRef RefOf(JNIEnv* env, jobject signal) {
  SignalRef ref{};
  ref.deviceHash = static_cast<uint32_t>(env->GetIntField(signal, SignalFields().deviceHash));
  ref.spn = static_cast<uint16_t>(env->GetIntField(signal, SignalFields().spn));
  return ref;
}

void WriteAnswer(JNIEnv* env, jobject signal, const SignalValue& v, bool withStatus) {
  const auto& f = SignalFields();
  env->SetDoubleField(signal, f.value, v.value);
  env->SetIntField(signal, f.unitsKey, static_cast<jint>(v.unitsKey));
  env->SetDoubleField(signal, f.hwtimeStampSeconds, v.hwtimeStampSeconds);
  env->SetDoubleField(signal, f.swtimeStampSeconds, v.swtimeStampSeconds);
  env->SetDoubleField(signal, f.ecutimeStampSeconds, v.ecutimeStampSeconds);
  if (withStatus) env->SetIntField(signal, f.statusCode, v.statusCode);
}

// One signal read into the receiver; its own statusCode field is left alone.
jint ReadOne(JNIEnv* env, jobject self, bool wait, jdouble timeoutSeconds) {
  const LocalRef<jstring> network(env, static_cast<jstring>(env->GetObjectField(self, SignalFields().network)));
  const UtfText net(env, network.get());
  if (!net) return kNullArgumentStatus;
  const SignalRef ref = RefOf(env, self);
  SignalValue value{};
  const jint status = Guarded(kInternalError, [&] {
    return jint{c_kyvo_vireon6_get_signal(1, &ref, &value, net.c_str(), wait, timeoutSeconds)};
  });
  WriteAnswer(env, self, value, false);
  return status;
}

}  // namespace

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1RefreshSignal(JNIEnv* env, jobject self,
                                                                                        jdouble timeoutSeconds) {
  return ReadOne(env, self, false, timeoutSeconds);
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1WaitForSignal(JNIEnv* env, jobject self,
                                                                                        jdouble timeoutSeconds) {
  return ReadOne(env, self, true, timeoutSeconds);
}

// Reads every element from the one bus named by `network` (the elements' own bus names are
// not read) in a single waiting read, then writes each element's answer and own status: an
// element of a device that was refused holds InvalidParamValue and is not waited for, one of a
// device that sends nothing RxTimeout, the others their own. A read that failed before it
// reached the elements (no such bus) leaves its failure in each. A null bus name or a null
// element refuses the call before any read: every element there is holds InvalidParamValue
// with no value.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1WaitForAll(JNIEnv* env, jclass,
                                                                                     jstring network,
                                                                                     jobjectArray signals,
                                                                                     jdouble timeoutSeconds) {
  if (signals == nullptr) return kNullArgumentStatus;
  const UtfText net(env, network);
  // A bus name that could not be copied left an exception pending: no other call may follow.
  if (!net && network != nullptr) return kNullArgumentStatus;
  bool complete = static_cast<bool>(net);
  const jsize n = env->GetArrayLength(signals);
  std::vector<SignalRef> refs;
  std::vector<SignalValue> values;
  const bool allocated = Guarded(false, [&] {
    refs.resize(static_cast<size_t>(n));
    values.resize(static_cast<size_t>(n));
    return true;
  });
  if (!allocated) return kInternalError;
  for (jsize i = 0; i < n; ++i) {
    values[static_cast<size_t>(i)].statusCode = kNotAnswered;
    const LocalRef<jobject> element(env, env->GetObjectArrayElement(signals, i));
    if (!element) {
      complete = false;
      continue;
    }
    refs[static_cast<size_t>(i)] = RefOf(env, element.get());
  }
  const jint status = !complete ? kNullArgumentStatus : Guarded(kInternalError, [&] {
    return jint{
        c_kyvo_vireon6_get_signal(static_cast<int>(n), refs.data(), values.data(), net.c_str(), true, timeoutSeconds)};
  });
  for (jsize i = 0; i < n; ++i) {
    SignalValue& answer = values[static_cast<size_t>(i)];
    if (answer.statusCode == kNotAnswered) {
      answer.statusCode = status < 0 ? status : jint{kyvo::vireon::StatusCode::GeneralError};
    }
    const LocalRef<jobject> element(env, env->GetObjectArrayElement(signals, i));
    if (element) WriteAnswer(env, element.get(), answer, true);
  }
  return status;
}

// The units text of the receiver's signal; "" for a signal number without a descriptor (the
// lookup is bounded by its table).
KYVO_C_EXPORT jstring JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1GetUnits(JNIEnv* env, jobject self) {
  const auto spn = static_cast<uint16_t>(env->GetIntField(self, SignalFields().spn));
  SignalValue value{};
  (void)c_kyvo_vireon6_get_rets(spn, kAnyNetworkType, &value);
  return env->NewStringUTF(value.units != nullptr ? value.units : "");
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1SetUpdateFrequency(JNIEnv* env, jobject self,
                                                                                             jdouble frequencyHz,
                                                                                             jdouble timeoutSeconds) {
  const LocalRef<jstring> network(env, static_cast<jstring>(env->GetObjectField(self, SignalFields().network)));
  const UtfText net(env, network.get());
  if (!net) return kNullArgumentStatus;
  const SignalRef ref = RefOf(env, self);
  return Guarded(kInternalError, [&] {
    return jint{
        c_kyvo_vireon6_SetUpdateFrequency(kSignalContext, net.c_str(), ref.deviceHash, ref.spn, frequencyHz, timeoutSeconds)};
  });
}

// Each element with its own bus name. The texts are copied so that no element or string
// reference outlives its turn in the loop.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1SetUpdateFrequencyForAll(
    JNIEnv* env, jclass, jobjectArray signals, jdouble frequencyHz, jdouble timeoutSeconds) {
  if (signals == nullptr) return kNullArgumentStatus;
  const jsize n = env->GetArrayLength(signals);
  std::vector<std::string> networks;
  std::vector<NetworkSignalRef> records;
  if (!Guarded(false, [&] {
        networks.resize(static_cast<size_t>(n));
        records.resize(static_cast<size_t>(n));
        return true;
      })) {
    return kInternalError;
  }
  for (jsize i = 0; i < n; ++i) {
    const LocalRef<jobject> element(env, env->GetObjectArrayElement(signals, i));
    if (!element) return kNullArgumentStatus;
    const LocalRef<jstring> network(env, static_cast<jstring>(env->GetObjectField(element.get(), SignalFields().network)));
    const UtfText net(env, network.get());
    if (!net) return kNullArgumentStatus;
    const SignalRef ref = RefOf(env, element.get());
    if (!Guarded(false, [&] {
          networks[static_cast<size_t>(i)] = net.c_str();
          return true;
        })) {
      return kInternalError;
    }
    records[static_cast<size_t>(i)].deviceHash = ref.deviceHash;
    records[static_cast<size_t>(i)].spn = ref.spn;
  }
  // The strings no longer move: point the records at them.
  for (size_t i = 0; i < records.size(); ++i) records[i].network = networks[i].c_str();
  return Guarded(kInternalError, [&] {
    return jint{
        c_kyvo_vireon6_SetUpdateFrequencyForAll(kSignalContext, records.data(), records.size(), frequencyHz, timeoutSeconds)};
  });
}

// The frequency in hertz of the frame that carries the receiver's signal; 0.0 for a null bus.
KYVO_C_EXPORT jdouble JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1GetAppliedUpdateFrequency(JNIEnv* env,
                                                                                                       jobject self) {
  const LocalRef<jstring> network(env, static_cast<jstring>(env->GetObjectField(self, SignalFields().network)));
  const UtfText net(env, network.get());
  if (!net) return 0.0;
  const SignalRef ref = RefOf(env, self);
  return Guarded(0.0, [&] { return c_kyvo_vireon6_GetUpdateFrequency(net.c_str(), ref.deviceHash, ref.spn); });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1OptimizeUpdateFrequencies(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble frequencyHz, jdouble timeoutSeconds) {
  return kyvo::vireon::jni::CallWithText(env, network, [&](const char* net) {
    return c_kyvo_vireon6_OptimizeUpdateFrequencies(kSignalContext, net, static_cast<uint32_t>(deviceHash), frequencyHz,
                                                    timeoutSeconds);
  });
}

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1ResetUpdateFrequencies(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble timeoutSeconds) {
  return kyvo::vireon::jni::CallWithText(env, network, [&](const char* net) {
    return c_kyvo_vireon6_ResetUpdateFrequencies(kSignalContext, net, static_cast<uint32_t>(deviceHash), timeoutSeconds);
  });
}
