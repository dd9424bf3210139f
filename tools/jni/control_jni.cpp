// The natives of com.kyvo.vireon6.controls.jni.ControlJNI: one per control request, each
// handing its arguments to the request's export (capi/control_exports.h) by name and
// returning the export's status unchanged. A null network string is refused before the
// export is called, since the exports cannot take a null text.
#include <jni.h>

#include "capi/control_exports.h"
#include "capi/control_request_macros.h"
#include "jni/control_jni_params.h"
#include "jni/jni_support.h"

using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::UtfText;

KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_controls_jni_ControlJNI_JNI_1RequestControlEmpty(
    JNIEnv* env, jclass, jstring network, jint deviceHash, jdouble UpdateFreqHz) {
  const UtfText net(env, network);
  if (!net) return kNullArgumentStatus;
  return c_kyvo_vireon6_RequestControlEmpty(net.c_str(), static_cast<uint32_t>(deviceHash), UpdateFreqHz);
}

// The jboolean parameters reach the exports' bool parameters by the built-in conversion,
// which is true exactly when the value is not zero.
#define KYVO_CONTROL_REQUEST(Name, IdRule, FreqRule, OutputKind, ControlMode, Layout, Models)                   \
  KYVO_C_EXPORT jint JNICALL Java_com_kyvo_vireon6_controls_jni_ControlJNI_JNI_1RequestControl##Name(            \
      JNIEnv* env, jclass, jstring network, jint deviceHash KYVO_JCR_DECLS(KYVO_CRF_##Name)) {                  \
    const UtfText net(env, network);                                                                            \
    if (!net) return kNullArgumentStatus;                                                                       \
    return c_kyvo_vireon6_RequestControl##Name(                                                                 \
        net.c_str(), static_cast<uint32_t>(deviceHash) KYVO_CR_FIELD_HEAD_ARGS(KYVO_CRF_##Name), UpdateFreqHz   \
            KYVO_CR_FIELD_FLT_ARGS(KYVO_CRF_##Name) KYVO_CR_FIELD_TAIL_ARGS(KYVO_CRF_##Name));                  \
  }
// Compound names keep their underscores, written "_1" in the exported symbol.
#define KYVO_CONTROL_COMPOUND(Average, Kind, Differential, IdRule, OutputKind, Models)                          \
  KYVO_C_EXPORT jint JNICALL                                                                                    \
      Java_com_kyvo_vireon6_controls_jni_ControlJNI_JNI_1RequestControlDiff_1##Average##_1##Kind(               \
          JNIEnv* env, jclass, jstring network, jint deviceHash KYVO_JCR_PAIR_DECLS(Average, Differential)) {   \
    const UtfText net(env, network);                                                                            \
    if (!net) return kNullArgumentStatus;                                                                       \
    return c_kyvo_vireon6_RequestControlDiff_##Average##_##Kind(                                                \
        net.c_str(), static_cast<uint32_t>(deviceHash) KYVO_CR_PAIR_HEAD_ARGS(Average, Differential),           \
        UpdateFreqHz KYVO_CR_PAIR_FLT_ARGS(Average, Differential) KYVO_CR_PAIR_TAIL_ARGS(Average, Differential)); \
  }
#include "capi/control_requests_table.def"
