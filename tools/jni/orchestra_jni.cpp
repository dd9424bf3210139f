// The natives of com.kyvo.vireon6.jni.OrchestraJNI: one Java object per music-player instance,
// whose id the object keeps in its int field `id` (0 after a close or a failed create, which
// names no instance). Every call goes to the music player's exports with that id's low 16 bits.
#include <jni.h>

#include <cstdint>

#include "capi/orchestra_exports.h"
#include "jni/jni_cache.h"
#include "jni/jni_support.h"

namespace {

using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::kInternalError;
using kyvo::vireon::jni::kNullArgumentStatus;
using kyvo::vireon::jni::UtfText;

// Keeps the low 16 bits of the Java int, so a field holding 65537 reads as id 1. The field
// identifier comes from the cache that JNI_OnLoad fills, so the load must have succeeded before a
// native gets here.
uint16_t IdOf(JNIEnv* env, jobject self) {
  return static_cast<uint16_t>(env->GetIntField(self, kyvo::vireon::jni::OrchestraJNI().id));
}

// The id widens from an unsigned type, so 40000 is stored as 40000 rather than as a negative int,
// and IdOf reads the same id back.
void SetId(JNIEnv* env, jobject self, uint16_t id) {
  env->SetIntField(self, kyvo::vireon::jni::OrchestraJNI().id, static_cast<jint>(id));
}

// Reads the id outside the guard, then runs `call` with it inside. `call` may be an export itself
// or a lambda that binds further arguments. The braces in jint{...} reject a narrowing conversion,
// so an export with a wider integer result would fail to compile instead of being cut.
template <class Call>
jint WithId(JNIEnv* env, jobject self, Call call) {
  const uint16_t id = IdOf(env, self);
  return Guarded(kInternalError, [&] { return jint{call(id)}; });
}

}  // namespace

// In a native's exported name, "_1" stands for an underscore in the Java name, so Create here
// binds to the Java method JNI_Create.
#define KYVO_ORCHESTRA_JNI(Method) Java_com_kyvo_vireon6_jni_OrchestraJNI_JNI_1##Method

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(Create)(JNIEnv* env, jobject self) {
  uint16_t id = 0;
  const jint status = Guarded(kInternalError, [&] { return jint{c_kyvo_vireon6_orchestra_Create(&id)}; });
  // Only status 0 stores the new id. Any other status, positive ones included, stores 0 even if
  // the export had already written `id`.
  SetId(env, self, status == 0 ? id : 0);
  return status;
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(Close)(JNIEnv* env, jobject self) {
  const jint status = WithId(env, self, c_kyvo_vireon6_orchestra_Close);
  // The field is cleared whatever the status, so a failed close also leaves the object at 0, and a
  // later call passes 0 to its export.
  SetId(env, self, 0);
  return status;
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(AddDevice)(JNIEnv* env, jobject self, jstring network, jint deviceHash) {
  // Lives until the native returns, which keeps the pointer given to the export valid for the
  // whole call.
  const UtfText net(env, network);
  if (!net) return kNullArgumentStatus;
  return WithId(env, self, [&](uint16_t id) {
    // The cast keeps all 32 bits of the hash: a Java -1 arrives as 4294967295.
    return c_kyvo_vireon6_orchestra_AddDevice(id, net.c_str(), static_cast<uint32_t>(deviceHash));
  });
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(AddDeviceWithTrack)(JNIEnv* env, jobject self, jstring network,
                                                                  jint deviceHash, jint track) {
  const UtfText net(env, network);
  if (!net) return kNullArgumentStatus;
  return WithId(env, self, [&](uint16_t id) {
    // Only the low 16 bits of `track` are passed on, so 65536 arrives as 0 and -1 as 65535.
    return c_kyvo_vireon6_orchestra_AddDeviceWithTrack(id, net.c_str(), static_cast<uint32_t>(deviceHash),
                                                       static_cast<uint16_t>(track));
  });
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(ClearDevices)(JNIEnv* env, jobject self) {
  return WithId(env, self, c_kyvo_vireon6_orchestra_ClearDevices);
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(LoadMusic)(JNIEnv* env, jobject self, jstring path) {
  // Read up front because CallWithText hands its callable only the text; it also supplies the null
  // check and the exception guard, so WithId is not needed.
  const uint16_t id = IdOf(env, self);
  return kyvo::vireon::jni::CallWithText(
      env, path, [&](const char* text) { return c_kyvo_vireon6_orchestra_LoadMusic(id, text); });
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(Play)(JNIEnv* env, jobject self) {
  return WithId(env, self, c_kyvo_vireon6_orchestra_Play);
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(Pause)(JNIEnv* env, jobject self) {
  return WithId(env, self, c_kyvo_vireon6_orchestra_Pause);
}

KYVO_C_EXPORT jint JNICALL KYVO_ORCHESTRA_JNI(Stop)(JNIEnv* env, jobject self) {
  return WithId(env, self, c_kyvo_vireon6_orchestra_Stop);
}

// False for an id that names no instance (the export's status is dropped).
KYVO_C_EXPORT jboolean JNICALL KYVO_ORCHESTRA_JNI(IsPlaying)(JNIEnv* env, jobject self) {
  int32_t playing = 0;
  (void)WithId(env, self, [&](uint16_t id) { return c_kyvo_vireon6_orchestra_IsPlaying(id, &playing); });
  // Comparing with 0 maps every nonzero int to true; a plain cast to the 8-bit jboolean would turn
  // 256 into false.
  return playing != 0 ? JNI_TRUE : JNI_FALSE;
}

// 0.0 for an id that names no instance (the export's status is dropped).
KYVO_C_EXPORT jdouble JNICALL KYVO_ORCHESTRA_JNI(GetCurrentTime)(JNIEnv* env, jobject self) {
  // Stays 0.0 when the export throws or fails without writing it.
  double seconds = 0.0;
  (void)WithId(env, self, [&](uint16_t id) { return c_kyvo_vireon6_orchestra_GetCurrentTime(id, &seconds); });
  return seconds;
}
