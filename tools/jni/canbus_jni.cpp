// The natives of com.kyvo.vireon6.jni.CANBusJNI: a bus's network type and its statistics.
#include <jni.h>

#include <cstdint>

#include "jni/jni_cache.h"
#include "jni/jni_support.h"
#include "platform/can/canbus_exports.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::UtfText;
namespace can = kyvo::vireon::platform::can;

constexpr int kNetworkTypeFd = 2;

}  // namespace

// True for a CAN FD bus; the empty name is the default bus.
KYVO_C_EXPORT jboolean JNICALL Java_com_kyvo_vireon6_jni_CANBusJNI_JNI_1IsNetworkFD(JNIEnv* env, jclass,
                                                                                    jstring network) {
  const UtfText net(env, network);
  if (!net) return JNI_FALSE;
  return Guarded(jboolean{JNI_FALSE}, [&] {
    return can::CANbus_GetNetworkType(net.c_str()) == kNetworkTypeFd ? jboolean{JNI_TRUE} : jboolean{JNI_FALSE};
  });
}

// Writes the five statistics fields of the receiver whatever the status (0 where the bus
// stored nothing) and returns the status the query reported.
KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_jni_CANBusJNI_JNI_1GetStatus(JNIEnv* env, jobject self,
                                                                              jstring network) {
  float utilization = 0.0f;
  uint32_t busOffCount = 0;
  uint32_t txFullCount = 0;
  uint32_t rec = 0;
  uint32_t tec = 0;
  int status = 0;
  {
    const UtfText net(env, network);
    if (!net) {
      status = kNullArgumentStatus;
    } else {
      status = Guarded(int{StatusCode::InternalError}, [&] {
        int out = 0;
        can::CANbus_GetStatus(utilization, busOffCount, txFullCount, rec, tec, out, net.c_str(), true);
        return out;
      });
    }
  }
  const auto& fields = kyvo::vireon::jni::CANBusJNI();
  env->SetFloatField(self, fields.busUtilization, utilization);
  env->SetIntField(self, fields.busOffCount, static_cast<jint>(busOffCount));
  env->SetIntField(self, fields.txFullCount, static_cast<jint>(txFullCount));
  env->SetIntField(self, fields.rec, static_cast<jint>(rec));
  env->SetIntField(self, fields.tec, static_cast<jint>(tec));
  return status;
}
