// JNI_OnLoad: the virtual machine calls it once when it loads the tools library. It looks up
// every class that declares natives of this library, in a fixed order, and fills the member
// caches of the five whose fields the natives use.
//
// Every identifier it receives is checked: a declaring class or a member that the Java side
// lacks fails the load, naming it (with the virtual machine's pending error cleared, so the
// caller sees the load failure), instead of a native failing to link or crashing on a null
// identifier later.
#include "jni/jni_cache.h"

#include <cstdio>

#include "platform/export.h"

namespace kyvo::vireon::jni {
namespace {

ConfigJNIFields gConfig;
StatusSignalJNIFields gStatusSignal;
OrchestraJNIFields gOrchestra;
CANBusJNIFields gCanBus;
YarlReplayJNIFields gYarlReplay;

constexpr const char* kConfigClass = "com/kyvo/vireon6/configs/jni/ConfigJNI";
constexpr const char* kStatusSignalClass = "com/kyvo/vireon6/jni/StatusSignalJNI";
constexpr const char* kOrchestraClass = "com/kyvo/vireon6/jni/OrchestraJNI";
constexpr const char* kCanBusClass = "com/kyvo/vireon6/jni/CANBusJNI";
constexpr const char* kYarlReplayClass = "com/kyvo/vireon6/jni/YarlReplayJNI";

// One slot filler per kind; each keeps a slot that is already set and reports a lookup that
// failed. `owner` names the class in the message.
class Filler {
 public:
  Filler(JNIEnv* env, const char* owner) : env_(env), owner_(owner) {}

  bool Field(jclass cls, jfieldID& slot, const char* name, const char* signature) {
    if (slot == nullptr) slot = env_->GetFieldID(cls, name, signature);
    return Check(slot != nullptr, name, signature);
  }
  bool GlobalClass(jclass& slot, const char* path) {
    if (slot == nullptr) {
      jclass local = env_->FindClass(path);
      if (local != nullptr) {
        slot = static_cast<jclass>(env_->NewGlobalRef(local));
        env_->DeleteLocalRef(local);
      }
    }
    return Check(slot != nullptr, path, "");
  }
  bool Constructor(jclass cls, jmethodID& slot, const char* signature) {
    if (slot == nullptr && cls != nullptr) slot = env_->GetMethodID(cls, "<init>", signature);
    return Check(slot != nullptr, "<init>", signature);
  }

 private:
  bool Check(bool ok, const char* member, const char* signature) {
    if (ok) return true;
    if (env_->ExceptionCheck()) env_->ExceptionClear();
    std::fprintf(stderr, "could not load member %s %s of class %s\n", member, signature, owner_);
    return false;
  }

  JNIEnv* env_;
  const char* owner_;
};

bool FillConfig(JNIEnv* env, jclass cls) {
  Filler f(env, kConfigClass);
  return f.Field(cls, gConfig.serializedString, "serializedString", "Ljava/lang/String;");
}

bool FillStatusSignal(JNIEnv* env, jclass cls) {
  Filler f(env, kStatusSignalClass);
  auto& r = gStatusSignal;
  return f.Field(cls, r.network, "network", "Ljava/lang/String;") && f.Field(cls, r.deviceHash, "deviceHash", "I") &&
         f.Field(cls, r.spn, "spn", "I") && f.Field(cls, r.unitsKey, "unitsKey", "I") &&
         f.Field(cls, r.value, "value", "D") && f.Field(cls, r.hwtimeStampSeconds, "hwtimeStampSeconds", "D") &&
         f.Field(cls, r.swtimeStampSeconds, "swtimeStampSeconds", "D") &&
         f.Field(cls, r.ecutimeStampSeconds, "ecutimeStampSeconds", "D") &&
         f.Field(cls, r.statusCode, "statusCode", "I");
}

bool FillOrchestra(JNIEnv* env, jclass cls) {
  Filler f(env, kOrchestraClass);
  return f.Field(cls, gOrchestra.id, "id", "I");
}

bool FillCanBus(JNIEnv* env, jclass cls) {
  Filler f(env, kCanBusClass);
  auto& r = gCanBus;
  return f.Field(cls, r.busUtilization, "busUtilization", "F") && f.Field(cls, r.busOffCount, "busOffCount", "I") &&
         f.Field(cls, r.txFullCount, "txFullCount", "I") && f.Field(cls, r.rec, "rec", "I") &&
         f.Field(cls, r.tec, "tec", "I");
}

bool FillYarlReplay(JNIEnv* env, jclass cls) {
  Filler f(env, kYarlReplayClass);
  auto& r = gYarlReplay;
  return f.Field(cls, r.timestampSec, "timestampSec", "D") && f.Field(cls, r.units, "units", "Ljava/lang/String;") &&
         f.Field(cls, r.data, "data", "Ljava/lang/Object;") && f.GlobalClass(r.booleanClass, "java/lang/Boolean") &&
         f.GlobalClass(r.longClass, "java/lang/Long") && f.GlobalClass(r.floatClass, "java/lang/Float") &&
         f.GlobalClass(r.doubleClass, "java/lang/Double") && f.GlobalClass(r.stringClass, "java/lang/String") &&
         f.Constructor(r.booleanClass, r.booleanInit, "(Z)V") && f.Constructor(r.longClass, r.longInit, "(J)V") &&
         f.Constructor(r.floatClass, r.floatInit, "(F)V") && f.Constructor(r.doubleClass, r.doubleInit, "(D)V");
}

// Every class that declares natives of this library; `fill` caches its members, where the
// natives use any.
struct DeclaringClass {
  const char* path;
  bool (*fill)(JNIEnv*, jclass);
};

constexpr DeclaringClass kDeclaringClasses[] = {
    {kConfigClass, FillConfig},
    {kStatusSignalClass, FillStatusSignal},
    {kOrchestraClass, FillOrchestra},
    {kCanBusClass, FillCanBus},
    {kYarlReplayClass, FillYarlReplay},
    {"com/kyvo/vireon6/controls/jni/ControlJNI", nullptr},
    {"com/kyvo/vireon6/controls/jni/ControlConfigJNI", nullptr},
    {"com/kyvo/vireon6/hardware/jni/HardwareJNI", nullptr},
    {"com/kyvo/vireon6/jni/ErrorReportingJNI", nullptr},
    {"com/kyvo/vireon6/jni/PlatformJNI", nullptr},
    {"com/kyvo/vireon6/jni/SignalLoggerJNI", nullptr},
    {"com/kyvo/vireon6/jni/UtilsJNI", nullptr},
    {"com/kyvo/vireon6/unmanaged/jni/UnmanagedJNI", nullptr},
};

}  // namespace

const ConfigJNIFields& ConfigJNI() { return gConfig; }
const StatusSignalJNIFields& StatusSignalJNI() { return gStatusSignal; }
const OrchestraJNIFields& OrchestraJNI() { return gOrchestra; }
const CANBusJNIFields& CANBusJNI() { return gCanBus; }
const YarlReplayJNIFields& YarlReplayJNI() { return gYarlReplay; }

void detail::ResetCachesForTest() {
  gConfig = {};
  gStatusSignal = {};
  gOrchestra = {};
  gCanBus = {};
  gYarlReplay = {};
}

}  // namespace kyvo::vireon::jni

KYVO_C_EXPORT jint JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  using namespace kyvo::vireon::jni;
  JNIEnv* env = nullptr;
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return -1;
  for (const DeclaringClass& c : kDeclaringClasses) {
    jclass cls = env->FindClass(c.path);
    if (cls == nullptr) {
      // The pending NoClassDefFoundError would otherwise stand in for the load failure.
      if (env->ExceptionCheck()) env->ExceptionClear();
      std::fprintf(stderr, "could not load class %s\n", c.path);
      return -1;
    }
    const bool filled = c.fill == nullptr || c.fill(env, cls);
    env->DeleteLocalRef(cls);
    if (!filled) return -1;
  }
  return JNI_VERSION_1_6;
}
