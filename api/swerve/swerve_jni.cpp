// The Java natives of the swerve drivetrain (class com.kyvo.vireon6.swerve.jni.SwerveJNI) and
// the device interface library's own JNI_OnLoad. Each native reads its Java arguments, calls
// one export of the swerve C interface and writes results into the scratch objects of the
// SwerveJNI object it is called on. The control and telemetry natives install C callbacks that
// call into Java from the drivetrain's odometry thread, which they attach to the virtual
// machine as a daemon thread at its first callback and detach again when the thread ends.
//
// Ending the program never waits for a drivetrain left running: the odometry thread does not
// hold the virtual machine up, and once the machine ends (main returned, System.exit, SIGTERM;
// after the shutdown hooks ran) no callback enters Java any more. A thread that calls into a
// machine that has ended blocks for good, so the process's exit teardown would wait forever to
// join it.
#include <jni.h>
#include <jvmti.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capi/config_text.h"
#include "hardware/tools_calls.h"
#include "jni/jni_support.h"
#include "platform/status_code.h"
#include "swerve/swerve_c_style.h"

namespace {

using kyvo::vireon::StatusCode;
using kyvo::vireon::jni::Guarded;
using kyvo::vireon::jni::LocalRef;
using kyvo::vireon::jni::ToBool;

// The JNI version asked for in both GetEnv calls, on the loading thread and on callback threads,
// and returned from JNI_OnLoad. Keeping it in one constant keeps the environment that is requested
// and the version that is declared to the machine in step.
constexpr jint kJniVersion = JNI_VERSION_1_6;
// Class names in the form FindClass takes: slashes between packages and a dollar sign before a
// nested class. They have to match the Java declarations exactly, because a class that is not
// found makes JNI_OnLoad return -1 and the library fails to load.
constexpr const char* kSwerveJNI = "com/kyvo/vireon6/swerve/jni/SwerveJNI";
constexpr const char* kModuleState = "com/kyvo/vireon6/swerve/jni/SwerveJNI$ModuleState";
constexpr const char* kModulePosition = "com/kyvo/vireon6/swerve/jni/SwerveJNI$ModulePosition";
constexpr const char* kDriveState = "com/kyvo/vireon6/swerve/jni/SwerveJNI$DriveState";
constexpr const char* kControlParams = "com/kyvo/vireon6/swerve/jni/SwerveJNI$ControlParams";
constexpr const char* kModuleApplyParams = "com/kyvo/vireon6/swerve/jni/SwerveJNI$ModuleApplyParams";

// Field ids, filled once at load.
jfieldID driveStateField, controlParamsField, moduleApplyParamsField, moduleStateField, modulePositionField;
// These ids, like the others here, are plain globals without a lock. JNI_OnLoad writes them before
// it returns, so natives and callbacks only read them afterwards. An id belongs to one field of
// one class: using a speed id on a ModulePosition object is not caught by the compiler, since all
// of them are jfieldID.
jfieldID ModuleStateSpeedField, ModuleStateAngleField;
jfieldID ModulePositionDistanceField, ModulePositionAngleField;
// The drive state ids cover two kinds of field. The scalars are written with SetDoubleField or
// SetIntField, while the three array fields are only read: their Java arrays are filled element by
// element and the array objects themselves are not replaced.
jfieldID PoseXField, PoseYField, PoseThetaField, SpeedsVxField, SpeedsVyField, SpeedsOmegaField, ModuleStatesField,
    ModuleTargetsField, ModulePositionsField, RawHeadingField, TimestampField, OdometryPeriodField,
    SuccessfulDaqsField, FailedDaqsField;
// Ids of the scratch object that JNI_ControlCallback fills before it calls the Java function. All
// ten are doubles and match the members of the C parameter struct one for one, so a field added on
// one side needs an id here, an entry in SwerveJNI_ControlParams_Init and a write in the callback.
jfieldID ControlMaxSpeedMpsField, ControlOperatorForwardDirectionField, ControlCurrentChassisSpeedVxField,
    ControlCurrentChassisSpeedVyField, ControlCurrentChassisSpeedOmegaField, ControlCurrentPoseXField,
    ControlCurrentPoseYField, ControlCurrentPoseThetaField, ControlTimestampField, ControlUpdatePeriodField;
// Ids that JNI_1Module_1Apply reads from. Data flows from Java to C here, the reverse of the drive
// state and control parameter ids.
jfieldID ModuleApplyStateField, ModuleApplyWheelForceFeedforwardXField, ModuleApplyWheelForceFeedforwardYField,
    ModuleApplyDriveRequestField, ModuleApplySteerRequestField, ModuleApplyUpdatePeriodField,
    ModuleApplyEnableFOCField;

struct FieldSpec {
  jfieldID* slot;
  const char* name;
  const char* signature;
};

// Looks up each field and stores its id through the slot pointer. A slot that already has an id is
// skipped, so a repeated call changes nothing. A field that is missing or has another type leaves
// its slot null and a Java exception pending, which JNI_OnLoad checks for after each class.
void Fill(JNIEnv* env, jclass cls, std::initializer_list<FieldSpec> fields) {
  for (const FieldSpec& f : fields) {
    if (*f.slot == nullptr) *f.slot = env->GetFieldID(cls, f.name, f.signature);
  }
}

// Builds the signature of a nested class by joining adjacent string literals.
// KYVO_SWERVE_CLASS("DriveState") becomes Lcom/kyvo/vireon6/swerve/jni/SwerveJNI$DriveState; and a
// "[" written in front of it makes the array type. The argument must be a literal, not a variable.
#define KYVO_SWERVE_CLASS(name) "Lcom/kyvo/vireon6/swerve/jni/SwerveJNI$" name ";"
// The five scratch objects a SwerveJNI instance carries. Natives pass structured values through
// these instead of returning new Java objects, so a later call on the same instance overwrites
// what an earlier one left there.
void SwerveJNI_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls,
       {{&driveStateField, "driveState", KYVO_SWERVE_CLASS("DriveState")},
        {&controlParamsField, "controlParams", KYVO_SWERVE_CLASS("ControlParams")},
        {&moduleApplyParamsField, "moduleApplyParams", KYVO_SWERVE_CLASS("ModuleApplyParams")},
        {&moduleStateField, "moduleState", KYVO_SWERVE_CLASS("ModuleState")},
        {&modulePositionField, "modulePosition", KYVO_SWERVE_CLASS("ModulePosition")}});
}
void SwerveJNI_ModuleState_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls, {{&ModuleStateSpeedField, "speed", "D"}, {&ModuleStateAngleField, "angle", "D"}});
}
void SwerveJNI_ModulePosition_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls, {{&ModulePositionDistanceField, "distance", "D"}, {&ModulePositionAngleField, "angle", "D"}});
}
// The names and signatures must agree with the Java class DriveState. ModuleStates and
// ModuleTargets share the element type ModuleState, which is why one pair of speed and angle ids
// serves both, while ModulePositions has an element type with its own pair.
void SwerveJNI_DriveState_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls,
       {{&PoseXField, "PoseX", "D"},
        {&PoseYField, "PoseY", "D"},
        {&PoseThetaField, "PoseTheta", "D"},
        {&SpeedsVxField, "SpeedsVx", "D"},
        {&SpeedsVyField, "SpeedsVy", "D"},
        {&SpeedsOmegaField, "SpeedsOmega", "D"},
        {&ModuleStatesField, "ModuleStates", "[" KYVO_SWERVE_CLASS("ModuleState")},
        {&ModuleTargetsField, "ModuleTargets", "[" KYVO_SWERVE_CLASS("ModuleState")},
        {&ModulePositionsField, "ModulePositions", "[" KYVO_SWERVE_CLASS("ModulePosition")},
        {&RawHeadingField, "RawHeading", "D"},
        {&TimestampField, "Timestamp", "D"},
        {&OdometryPeriodField, "OdometryPeriod", "D"},
        {&SuccessfulDaqsField, "SuccessfulDaqs", "I"},
        {&FailedDaqsField, "FailedDaqs", "I"}});
}
// The Java names differ in style from the id names: kMaxSpeedMps keeps its prefix and the others
// start in lower case. The lookup goes by the Java name and is case sensitive.
void SwerveJNI_ControlParams_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls,
       {{&ControlMaxSpeedMpsField, "kMaxSpeedMps", "D"},
        {&ControlOperatorForwardDirectionField, "operatorForwardDirection", "D"},
        {&ControlCurrentChassisSpeedVxField, "currentChassisSpeedVx", "D"},
        {&ControlCurrentChassisSpeedVyField, "currentChassisSpeedVy", "D"},
        {&ControlCurrentChassisSpeedOmegaField, "currentChassisSpeedOmega", "D"},
        {&ControlCurrentPoseXField, "currentPoseX", "D"},
        {&ControlCurrentPoseYField, "currentPoseY", "D"},
        {&ControlCurrentPoseThetaField, "currentPoseTheta", "D"},
        {&ControlTimestampField, "timestamp", "D"},
        {&ControlUpdatePeriodField, "updatePeriod", "D"}});
}
// The state field is an object, so reading a request takes two steps: first the ModuleState
// reference through this id, then its speed and angle through the ids of that class.
void SwerveJNI_ModuleApplyParams_Init(JNIEnv* env, jclass cls) {
  Fill(env, cls,
       {{&ModuleApplyStateField, "state", KYVO_SWERVE_CLASS("ModuleState")},
        {&ModuleApplyWheelForceFeedforwardXField, "wheelForceFeedforwardX", "D"},
        {&ModuleApplyWheelForceFeedforwardYField, "wheelForceFeedforwardY", "D"},
        {&ModuleApplyDriveRequestField, "driveRequest", "I"},
        {&ModuleApplySteerRequestField, "steerRequest", "I"},
        {&ModuleApplyUpdatePeriodField, "updatePeriod", "D"},
        {&ModuleApplyEnableFOCField, "enableFOC", "Z"}});
}
#undef KYVO_SWERVE_CLASS

// A callback's context: the virtual machine, global references to the object the values go
// into, to the Java function and to its class, the method to call, and the drivetrain's module
// count. The Java side destroys it once the drivetrain no longer holds it.
struct CallbackContext {
  // Kept because a JNIEnv is valid on one thread only. The callback arrives on a thread other than
  // the one that made the context and gets its own environment from this machine pointer.
  JavaVM* vm = nullptr;
  jobject data = nullptr;
  jobject function = nullptr;
  // Holding the class keeps it from being unloaded, and a method id stays valid only as long as
  // its class is loaded.
  jclass cls = nullptr;
  jmethodID method = nullptr;
  // Read once when the context is made. The telemetry callback uses it as the upper limit for the
  // elements it takes from the C arrays.
  size_t moduleCount = 0;
};

// Every call into the virtual machine from a callback thread passes this gate. It closes when
// the machine ends: at its death event (the shutdown hooks have run, Java still runs), where the
// callbacks under way on other threads get a short grace to return, or at the latest at the
// drivetrains' exit teardown, which runs once the machine is gone. A thread still inside then
// is held for good; the teardown lets its drivetrain be.
class JavaGate {
 public:
  // Whether the calling thread may call into Java; if so it is inside until Leave.
  bool Enter() {
    // The closed check and the entry in the list happen under one lock, so a thread is either
    // refused or visible to Close; it cannot slip in between. Once closed, even a thread that is
    // already inside is refused a further entry.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    // Only a thread's outermost entry is listed. Two nested entries take the depth from 0 to 2 but
    // add the id once, and the id goes away when the second Leave brings the depth back to 0.
    if (depth_++ == 0) inside_.push_back(std::this_thread::get_id());
    return true;
  }
  // Must be paired with an Enter that returned true. A call without one would take the depth below
  // zero and leave the thread list wrong, so callers go through InJava, which remembers whether it
  // got in.
  void Leave() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (--depth_ == 0) inside_.erase(std::find(inside_.begin(), inside_.end(), std::this_thread::get_id()));
    }
    // Notified after the lock is released, so that a waiting Close can take the mutex at once.
    // Each Leave notifies, also a nested one; Close then evaluates its condition again and goes
    // back to waiting if others are still inside.
    left_.notify_all();
  }
  // Closes the gate; with a grace, waits up to it for the other threads inside to leave (the
  // calling thread may itself be inside: a callback that ends the program).
  void Close(std::chrono::milliseconds grace) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Set before the wait, and the wait gives up the mutex while it sleeps. From here on the list
    // can only shrink, so threads that keep calling back cannot prolong the wait.
    closed_ = true;
    const std::thread::id self = std::this_thread::get_id();
    // Ends as soon as no thread other than the caller is listed, which is immediately for an empty
    // list. The caller is left out because it could not leave while it waits here: a callback that
    // ends the program would otherwise always use up the whole grace. With a grace of 0 the
    // condition is checked and the call returns without waiting.
    left_.wait_for(lock, grace, [&] {
      return std::all_of(inside_.begin(), inside_.end(), [&](std::thread::id t) { return t == self; });
    });
  }
  // True only for a thread that was inside when the gate closed and has not left since. While the
  // gate is open the answer is false for every thread, because one that is inside then can still
  // be expected to come back.
  bool Holds(std::thread::id thread) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return closed_ && std::find(inside_.begin(), inside_.end(), thread) != inside_.end();
  }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  // A plain list searched from the front. It holds one id for each thread inside, not one for each
  // entry.
  std::vector<std::thread::id> inside_;
  // Nesting depth of the calling thread. Being thread-local and static it counts for one gate
  // only, which fits the single instance that Gate() hands out; a second JavaGate would share the
  // same counter.
  static thread_local int depth_;
};
thread_local int JavaGate::depth_ = 0;

// Never destroyed: odometry threads pass it while the process's exit teardown joins them.
JavaGate& Gate() {
  // The initialisation of a function-local static runs once even when several threads arrive
  // together, so the first callback and the exit teardown get the same gate.
  static auto* gate = new JavaGate;
  return *gate;
}

// Inside the gate for the scope, when it was open.
class InJava {
 public:
  // Check the object before any JNI call: when it converts to false, the thread is not counted and
  // must not touch the machine. Declared ahead of the JNI work in a function, it is destroyed
  // after later locals, so their references are released while the thread still counts as inside.
  InJava() : entered_(Gate().Enter()) {}
  ~InJava() {
    if (entered_) Gate().Leave();
  }
  // A copy would call Leave a second time for a single Enter.
  InJava(const InJava&) = delete;
  InJava& operator=(const InJava&) = delete;
  explicit operator bool() const { return entered_; }

 private:
  bool entered_;
};

// The virtual machine's death event: its last moment with Java running. A callback still under
// way after the grace is left to the machine.
constexpr std::chrono::milliseconds kCallbackGrace{1000};
// Returns as soon as the other callbacks are out: one that needs another 250 ms delays the end by
// about that long. One that is stuck costs the full 1000 ms and stays listed, so that
// HeldByEndedVm later reports its thread.
void JNICALL OnVmDeath(jvmtiEnv*, JNIEnv*) { Gate().Close(kCallbackGrace); }

// The drivetrains' exit teardown runs after the machine ended: whoever is inside now stays.
bool HeldByEndedVm(std::thread::id thread) {
  // Closing again is harmless when the death event already closed the gate, and it covers the case
  // where that event was not delivered. The gate has to be closed before Holds is asked, since
  // Holds answers false for an open one.
  Gate().Close(std::chrono::milliseconds{0});
  return Gate().Holds(thread);
}

// Attaches the calling thread to the virtual machine on first use, as a daemon so that it never
// holds the machine's end up, and detaches it when the thread ends if it was this object that
// attached it and the machine still runs.
class JVMThreadAttacher {
 public:
  ~JVMThreadAttacher() {
    // A thread that already belonged to the machine, such as one created by Java, was not attached
    // here and must not be detached here.
    if (!attached_ || vm_ == nullptr) return;
    // Detaching is itself a call into the machine, so it passes the gate as well. With the gate
    // closed the thread ends without detaching.
    const InJava inJava;
    if (inJava) vm_->DetachCurrentThread();
  }
  // Call inside the gate only.
  JNIEnv* Env(JavaVM* vm) {
    // The environment pointer stays the same as long as the thread is attached, so later callbacks
    // skip the lookup. This works because the object is thread-local; an attacher shared between
    // threads would hand out the environment of another thread.
    if (env_ != nullptr) return env_;
    vm_ = vm;
    void* env = nullptr;
    const jint got = vm->GetEnv(&env, kJniVersion);
    // GetEnv tells an unattached thread from an attached one without changing anything. Only the
    // unattached case attaches and sets the flag; any other failure, such as an unsupported
    // version, gives null and the callback gives up for this pass. Nothing is cached then, so the
    // next callback tries again.
    if (got == JNI_EDETACHED) {
      if (vm->AttachCurrentThreadAsDaemon(&env, nullptr) != JNI_OK) return nullptr;
      attached_ = true;
    } else if (got != JNI_OK) {
      return nullptr;
    }
    env_ = static_cast<JNIEnv*>(env);
    return env_;
  }

 private:
  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;
  bool attached_ = false;
};

// One attacher for each kind of callback. When both run on the same thread, the first to run
// attaches it and the second finds it attached, gets the same environment and leaves its own flag
// false. So the thread is detached once, not twice.
thread_local JVMThreadAttacher t_controlAttacher;
thread_local JVMThreadAttacher t_telemetryAttacher;

// A Java exception thrown by a callback is described once, always cleared, and turns a control
// callback's result into an error: no later call on this thread runs with it pending.
bool ClearCallbackException(JNIEnv* env, std::atomic<bool>& reported, const char* where) {
  // Returns false on the usual path, where the Java method came back normally, and leaves the
  // reported flag alone.
  if (!env->ExceptionCheck()) return false;
  // The exchange lets exactly one caller see false, even when the threads of several drivetrains
  // fail at the same moment. The flag covers the whole process and is not reset, so a callback
  // that throws on each pass does not flood the log.
  if (!reported.exchange(true)) {
    env->ExceptionDescribe();
    kyvo::vireon6::detail::ReportError(1, static_cast<int>(StatusCode::InternalError), 0,
                                       "A Java swerve callback threw an exception", where, "");
  }
  env->ExceptionClear();
  return true;
}
// Separate flags, so that a failing telemetry function does not hide the first report of a failing
// control function.
std::atomic<bool> g_controlExceptionReported{false};
std::atomic<bool> g_telemetryExceptionReported{false};

// Runs on each pass while a Java control function is installed. It copies the parameters into the
// one ControlParams object of the context and then calls getAsInt, so the Java function reads its
// input from that object. The next pass overwrites it, so Java code that wants to keep values has
// to copy them.
int32_t JNI_ControlCallback(void* context, const _swerve_control_params_t* p) {
  auto* c = static_cast<CallbackContext*>(context);
  const InJava inJava;
  // The drivetrain gets an error status instead of a result, as no Java code decided anything in
  // this pass. The same goes for a thread that could not be attached.
  if (!inJava) return StatusCode::InternalError;
  JNIEnv* env = t_controlAttacher.Env(c->vm);
  if (env == nullptr) return StatusCode::InternalError;
  env->SetDoubleField(c->data, ControlMaxSpeedMpsField, p->kMaxSpeedMps);
  env->SetDoubleField(c->data, ControlOperatorForwardDirectionField, p->operatorForwardDirection);
  env->SetDoubleField(c->data, ControlCurrentChassisSpeedVxField, p->currentChassisSpeedVx);
  env->SetDoubleField(c->data, ControlCurrentChassisSpeedVyField, p->currentChassisSpeedVy);
  env->SetDoubleField(c->data, ControlCurrentChassisSpeedOmegaField, p->currentChassisSpeedOmega);
  env->SetDoubleField(c->data, ControlCurrentPoseXField, p->currentPoseX);
  env->SetDoubleField(c->data, ControlCurrentPoseYField, p->currentPoseY);
  env->SetDoubleField(c->data, ControlCurrentPoseThetaField, p->currentPoseTheta);
  env->SetDoubleField(c->data, ControlTimestampField, p->timestamp);
  env->SetDoubleField(c->data, ControlUpdatePeriodField, p->updatePeriod);
  // The call takes no arguments: the input went ahead through the data object, which is why all
  // the field writes have to come before it.
  const jint status = env->CallIntMethod(c->function, c->method);
  // Checked before the status is used, because the return value of a JNI call that ended in an
  // exception has no meaning.
  if (ClearCallbackException(env, g_controlExceptionReported, "JNI_ControlCallback")) {
    return StatusCode::InternalError;
  }
  return status;
}

// Writes two doubles through whichever ids it is given, so it serves both ModuleState (speed,
// angle) and ModulePosition (distance, angle). The order of ids and values must match. A null
// element, which a new Java object array holds until it is filled, is skipped.
void SetState(JNIEnv* env, jobject element, jfieldID speed, jfieldID angle, double a, double b) {
  if (element == nullptr) return;
  env->SetDoubleField(element, speed, a);
  env->SetDoubleField(element, angle, b);
}

// The null test has to come first, since GetArrayLength does not accept a null array. A missing
// array counts as length 0.
jsize LengthOf(JNIEnv* env, jobjectArray array) { return array != nullptr ? env->GetArrayLength(array) : 0; }

// Copies a C drive state into the Java DriveState: the scalars, then `count` elements of each
// array (the caller keeps `count` within both the Java arrays and the C buffers).
void JNI_UpdateDriveState(const _swerve_drive_state_t* s, JNIEnv* env, jobject driveState, jobjectArray states,
                          jobjectArray targets, jobjectArray positions, size_t count) {
  // Both ways of reading the state end here: JNI_1GetState with buffers of its own and the
  // telemetry callback with the drivetrain's struct. A field added to the C struct needs only this
  // one place to reach Java.
  env->SetDoubleField(driveState, PoseXField, s->PoseX);
  env->SetDoubleField(driveState, PoseYField, s->PoseY);
  env->SetDoubleField(driveState, PoseThetaField, s->PoseTheta);
  env->SetDoubleField(driveState, SpeedsVxField, s->SpeedsVx);
  env->SetDoubleField(driveState, SpeedsVyField, s->SpeedsVy);
  env->SetDoubleField(driveState, SpeedsOmegaField, s->SpeedsOmega);
  env->SetDoubleField(driveState, RawHeadingField, s->RawHeading);
  env->SetDoubleField(driveState, TimestampField, s->Timestamp);
  env->SetDoubleField(driveState, OdometryPeriodField, s->OdometryPeriod);
  env->SetIntField(driveState, SuccessfulDaqsField, s->SuccessfulDaqs);
  env->SetIntField(driveState, FailedDaqsField, s->FailedDaqs);
  // Each element reference lives for one block only. That matters on the odometry thread: it does
  // not return to Java between passes, so references that were left over would pile up for as long
  // as the thread runs.
  for (size_t i = 0; i < count; ++i) {
    const auto at = static_cast<jsize>(i);
    if (states != nullptr) {
      LocalRef<jobject> e(env, env->GetObjectArrayElement(states, at));
      SetState(env, e.get(), ModuleStateSpeedField, ModuleStateAngleField, s->ModuleStates[i].speed,
               s->ModuleStates[i].angle);
    }
    if (targets != nullptr) {
      LocalRef<jobject> e(env, env->GetObjectArrayElement(targets, at));
      SetState(env, e.get(), ModuleStateSpeedField, ModuleStateAngleField, s->ModuleTargets[i].speed,
               s->ModuleTargets[i].angle);
    }
    if (positions != nullptr) {
      LocalRef<jobject> e(env, env->GetObjectArrayElement(positions, at));
      SetState(env, e.get(), ModulePositionDistanceField, ModulePositionAngleField, s->ModulePositions[i].distance,
               s->ModulePositions[i].angle);
    }
  }
}

struct DriveStateArrays {
  // Held as references so that each array field is read once and the length check and the copy
  // work on the same array, even if Java assigns another one to the field meanwhile.
  LocalRef<jobjectArray> states, targets, positions;
  DriveStateArrays(JNIEnv* env, jobject driveState)
      : states(env, static_cast<jobjectArray>(env->GetObjectField(driveState, ModuleStatesField))),
        targets(env, static_cast<jobjectArray>(env->GetObjectField(driveState, ModuleTargetsField))),
        positions(env, static_cast<jobjectArray>(env->GetObjectField(driveState, ModulePositionsField))) {}
  // Elements to copy: no more than any of the Java arrays and the drivetrain hold.
  size_t Count(JNIEnv* env, size_t moduleCount) const {
    // Starts at the number of C elements and goes down to the shortest Java array. With 4 modules
    // and arrays of length 4, 4 and 2 all three get 2 elements. A null array is passed over
    // instead of counting as 0, so it does not stop the other two from being filled.
    size_t n = moduleCount;
    for (jobjectArray a : {states.get(), targets.get(), positions.get()}) {
      if (a != nullptr) n = std::min(n, static_cast<size_t>(LengthOf(env, a)));
    }
    return n;
  }
};

// Runs at the end of an odometry pass. It fills the Java DriveState first and then calls run, so
// the function sees the values of the pass that called it. The object is the same one that
// JNI_1GetState fills on that SwerveJNI instance.
void JNI_TelemetryCallback(void* context, const _swerve_drive_state_t* state) {
  auto* c = static_cast<CallbackContext*>(context);
  const InJava inJava;
  if (!inJava) return;
  JNIEnv* env = t_telemetryAttacher.Env(c->vm);
  if (env == nullptr) return;
  {
    // The block ends the three array references before the Java function runs; only the global
    // references of the context are needed for the call.
    const DriveStateArrays arrays(env, c->data);
    JNI_UpdateDriveState(state, env, c->data, arrays.states.get(), arrays.targets.get(), arrays.positions.get(),
                         arrays.Count(env, c->moduleCount));
  }
  env->CallVoidMethod(c->function, c->method);
  // The result is not used, since telemetry has no status to hand back, but the exception still
  // has to be cleared before the thread makes its next JNI call.
  ClearCallbackException(env, g_telemetryExceptionReported, "JNI_TelemetryCallback");
}

// Makes the context of a callback: the data object is the SwerveJNI object's `field`.
CallbackContext* MakeContext(JNIEnv* env, jobject self, jfieldID field, jobject function, const char* method,
                             const char* signature, jint id) {
  // Allocated zeroed, so every member is null or 0 until it is set. It is released with std::free,
  // here and in DestroyContext, and must not be given to delete.
  auto* c = static_cast<CallbackContext*>(std::calloc(1, sizeof(CallbackContext)));
  if (c == nullptr) return nullptr;
  env->GetJavaVM(&c->vm);
  LocalRef<jobject> data(env, env->GetObjectField(self, field));
  LocalRef<jclass> cls(env, env->GetObjectClass(function));
  // Looked up on the object's own class, so a lambda works as well as a named class. The signature
  // selects the overload: "()I" for a control function and "()V" for telemetry.
  c->method = env->GetMethodID(cls.get(), method, signature);
  // Both lookups are checked before a global reference exists, so freeing the block is all the
  // cleanup this path needs.
  if (c->method == nullptr || data.get() == nullptr) {
    std::free(c);
    return nullptr;  // the method lookup's NoSuchMethodError stays pending for the caller
  }
  // The local references end when the native returns, while the callback runs later on another
  // thread. Global references are valid on any thread and keep their objects from being collected
  // until DestroyContext deletes them.
  c->data = env->NewGlobalRef(data.get());
  c->function = env->NewGlobalRef(function);
  c->cls = static_cast<jclass>(env->NewGlobalRef(cls.get()));
  c->moduleCount = static_cast<size_t>(kyvo::vireon6::swerve::capi::ModuleCount(id));
  return c;
}

// Call it only after another callback, or none, has taken this one's place in the drivetrain,
// because the callbacks use the context without checking whether it still exists. A handle of 0,
// which the installing natives return when there is no context, does nothing. Each handle may be
// given once.
void DestroyContext(JNIEnv* env, jlong handle) {
  auto* c = reinterpret_cast<CallbackContext*>(handle);
  if (c == nullptr) return;
  env->DeleteGlobalRef(c->cls);
  env->DeleteGlobalRef(c->function);
  env->DeleteGlobalRef(c->data);
  std::free(c);
}

template <class T>
T* Ptr(jlong handle) {
  return reinterpret_cast<T*>(handle);
}

// The three doubles of a Java array of length 3, released without copying back; null otherwise.
class Triple {
 public:
  Triple(JNIEnv* env, jdoubleArray array) : env_(env), array_(array) {
    // A null array, or one of length 2 or 4, leaves the pointer null. The natives test for that
    // and return before the C call, which takes a bare pointer and is not told a length.
    if (array != nullptr && env->GetArrayLength(array) == 3) values_ = env->GetDoubleArrayElements(array, nullptr);
  }
  ~Triple() {
    // JNI_ABORT frees a possible copy without writing it back, which is enough as the values were
    // only read. The pointer from get() ends here, so the object has to outlive the C call that
    // uses it.
    if (values_ != nullptr) env_->ReleaseDoubleArrayElements(array_, values_, JNI_ABORT);
  }
  // Two copies would release the same elements twice.
  Triple(const Triple&) = delete;
  Triple& operator=(const Triple&) = delete;
  const double* get() const { return values_; }

 private:
  JNIEnv* env_;
  jdoubleArray array_;
  jdouble* values_ = nullptr;
};

// The elements of a Java double array (null array: none), released without copying back.
class Doubles {
 public:
  Doubles(JNIEnv* env, jdoubleArray array) : env_(env), array_(array) {
    if (array != nullptr) {
      count_ = static_cast<uint64_t>(env->GetArrayLength(array));
      values_ = env->GetDoubleArrayElements(array, nullptr);
      // Getting the elements can fail when memory is short. The count then goes back to 0, so a
      // null pointer is never paired with a length above 0.
      if (values_ == nullptr) count_ = 0;
    }
  }
  ~Doubles() {
    if (values_ != nullptr) env_->ReleaseDoubleArrayElements(array_, values_, JNI_ABORT);
  }
  Doubles(const Doubles&) = delete;
  Doubles& operator=(const Doubles&) = delete;
  const double* data() const { return values_; }
  uint64_t size() const { return count_; }

 private:
  JNIEnv* env_;
  jdoubleArray array_;
  jdouble* values_ = nullptr;
  uint64_t count_ = 0;
};

// Fills the scratch object that `holder` names on the SwerveJNI instance, which is how the module
// getters return two values at once. If that field is null, nothing is written.
void WriteState(JNIEnv* env, jobject self, jfieldID holder, jfieldID a, jfieldID b, double x, double y) {
  LocalRef<jobject> target(env, env->GetObjectField(self, holder));
  SetState(env, target.get(), a, b, x, y);
}

}  // namespace

// Produces the exported name by which the machine finds a native. In such names _1 stands for an
// underscore, so JNI_1SetControl_1Idle implements the Java method JNI_SetControl_Idle. A misspelt
// name still compiles and shows up only as an UnsatisfiedLinkError when Java calls the method.
#define KYVO_SWERVE_NATIVE(result, name) \
  extern "C" JNIEXPORT result JNICALL Java_com_kyvo_vireon6_swerve_jni_SwerveJNI_##name

// Runs once while Java loads the library, before any native can be called. It fills the field ids,
// then sets up the closing of the gate, and returns the JNI version; a return of -1 makes the load
// fail in Java.
extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  void* raw = nullptr;
  if (vm->GetEnv(&raw, kJniVersion) != JNI_OK) return -1;
  auto* env = static_cast<JNIEnv*>(raw);
  struct ClassInit {
    const char* name;
    void (*fill)(JNIEnv*, jclass);
  };
  const ClassInit classes[] = {{kSwerveJNI, SwerveJNI_Init},
                               {kModuleState, SwerveJNI_ModuleState_Init},
                               {kModulePosition, SwerveJNI_ModulePosition_Init},
                               {kDriveState, SwerveJNI_DriveState_Init},
                               {kControlParams, SwerveJNI_ControlParams_Init},
                               {kModuleApplyParams, SwerveJNI_ModuleApplyParams_Init}};
  for (const ClassInit& c : classes) {
    // Looked up here because FindClass uses the class loader of the class that is loading the
    // library. On a natively created thread it would use the system loader, which may not know
    // these classes.
    jclass cls = env->FindClass(c.name);
    if (cls == nullptr) {
      env->ExceptionClear();
      std::fprintf(stderr, "could not load class %s\n", c.name);
      // The exception is cleared and replaced by a line on stderr that names the class, so the log
      // tells which of the six was missing.
      return -1;
    }
    c.fill(env, cls);
    // Only the ids are kept; the class reference is given back in each round.
    env->DeleteLocalRef(cls);
    if (env->ExceptionCheck()) {  // a field missing from a class that exists
      env->ExceptionDescribe();
      env->ExceptionClear();
      return -1;
    }
  }
  // Without the death event the gate closes at the exit teardown only: callbacks may then enter
  // the ending machine and stay there, but the program still ends.
  jvmtiEnv* jvmti = nullptr;
  // Asks the same machine for its tool interface. The function table is set before the event is
  // switched on, so the event cannot arrive without a handler. A failure at any of these steps is
  // not an error of the load.
  if (vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) == JNI_OK) {
    jvmtiEventCallbacks events{};
    events.VMDeath = OnVmDeath;
    if (jvmti->SetEventCallbacks(&events, static_cast<jint>(sizeof events)) == JVMTI_ERROR_NONE) {
      static_cast<void>(jvmti->SetEventNotificationMode(JVMTI_ENABLE, JVMTI_EVENT_VM_DEATH, nullptr));
    }
  }
  // Gives the drivetrain side a way to ask whether a thread is stuck in the ended machine, without
  // that code having to know about Java. It is reached only after all classes and fields were
  // found.
  kyvo::vireon6::swerve::capi::SetHeldThreadCheck(HeldByEndedVm);
  return kJniVersion;
}

// --- Constants and creation -------------------------------------------------------------------

KYVO_SWERVE_NATIVE(jlong, JNI_1CreateDrivetrainConstants)(JNIEnv* env, jobject, jstring name, jint imuId) {
  // The block keeps its own copy of the name, so the characters are released at once.
  const kyvo::vireon::jni::UtfText text(env, name);
  // Without readable characters no block is made, and 0 tells Java that there is none.
  if (!text) return 0;
  return reinterpret_cast<jlong>(c_kyvo_vireon6_swerve_create_drivetrain_constants(text.c_str(), imuId));
}

KYVO_SWERVE_NATIVE(jlong, JNI_1CreateModuleConstantsArr)(JNIEnv*, jobject, jlong count) {
  // A count of -1 converted to uint64_t would be 18446744073709551615, so zero and negative values
  // are refused before the cast.
  if (count <= 0) return 0;
  return reinterpret_cast<jlong>(c_kyvo_vireon6_swerve_create_module_constants_arr(static_cast<uint64_t>(count)));
}

KYVO_SWERVE_NATIVE(void, JNI_1SetModuleConstants)(JNIEnv*, jobject, jlong arr, jlong index, jint steerMotorId,
                                                  jint driveMotorId, jint encoderId, jdouble v16, jdouble locationX,
                                                  jdouble locationY, jboolean f40, jboolean f41, jboolean f42,
                                                  jdouble gearRatio, jdouble v56, jdouble couplingRatio,
                                                  jdouble wheelRadius, jint steerOutput, jint driveOutput,
                                                  jdouble v328, jdouble speedAt12Volts, jint driveMotorType,
                                                  jint steerMotorType, jint encoderType, jdouble v384, jdouble v392,
                                                  jdouble v400, jdouble v408) {
  // A negative index would turn into a huge unsigned one in the cast below. The arguments are then
  // handed on in the order they arrive; many neighbours have the same type, so the compiler does
  // not notice two that change places.
  if (index < 0) return;
  c_kyvo_vireon6_swerve_set_module_constants(Ptr<_swerve_module_constants_t>(arr), static_cast<uint64_t>(index),
                                             steerMotorId, driveMotorId, encoderId, v16, locationX, locationY,
                                             ToBool(f40), ToBool(f41), ToBool(f42), gearRatio, v56, couplingRatio,
                                             wheelRadius, steerOutput, driveOutput, v328, speedAt12Volts,
                                             driveMotorType, steerMotorType, encoderType, v384, v392, v400, v408);
}

KYVO_SWERVE_NATIVE(void, JNI_1DestroyConstants)(JNIEnv*, jobject, jlong block) {
  // Frees either kind of constants block. The C call takes the address of a pointer, which here is
  // a local copy, so the number Java holds does not change and has to be dropped there.
  char* memory = Ptr<char>(block);
  c_kyvo_vireon6_free_memory(&memory);
}

KYVO_SWERVE_NATIVE(jint, JNI_1CreateDrivetrain)(JNIEnv*, jobject, jlong constants, jlong modules, jint count) {
  // Java sees 0 for a refused count. The checks in the other two creation natives follow the same
  // rule.
  if (count <= 0) return 0;
  return c_kyvo_vireon6_swerve_create_drivetrain(Ptr<_swerve_drivetrain_constants_t>(constants),
                                                 Ptr<_swerve_module_constants_t>(modules),
                                                 static_cast<uint64_t>(count));
}

KYVO_SWERVE_NATIVE(jint, JNI_1CreateDrivetrainWithFreq)(JNIEnv*, jobject, jlong constants, jlong modules, jint count,
                                                        jdouble hz) {
  if (count <= 0) return 0;
  return c_kyvo_vireon6_swerve_create_drivetrain_with_freq(Ptr<_swerve_drivetrain_constants_t>(constants),
                                                           Ptr<_swerve_module_constants_t>(modules),
                                                           static_cast<uint64_t>(count), hz);
}

KYVO_SWERVE_NATIVE(jint, JNI_1CreateDrivetrainWithStddev)(JNIEnv* env, jobject, jlong constants,
                                                          jdoubleArray stateStd, jdoubleArray visionStd,
                                                          jlong modules, jint count, jdouble hz) {
  if (count <= 0) return 0;
  const Triple state(env, stateStd);
  const Triple vision(env, visionStd);
  // Both arrays must be present and of length 3; if one is not, no drivetrain is made. Whichever
  // of the two was taken is released on return.
  if (state.get() == nullptr || vision.get() == nullptr) return 0;
  return c_kyvo_vireon6_swerve_create_drivetrain_with_stddev(Ptr<_swerve_drivetrain_constants_t>(constants),
                                                             state.get(), vision.get(),
                                                             Ptr<_swerve_module_constants_t>(modules),
                                                             static_cast<uint64_t>(count), hz);
}

KYVO_SWERVE_NATIVE(void, JNI_1DestroyDrivetrain)(JNIEnv*, jobject, jint id) {
  c_kyvo_vireon6_swerve_destroy_drivetrain(id);
}

// --- Drivetrain -------------------------------------------------------------------------------

KYVO_SWERVE_NATIVE(jboolean, JNI_1IsOnCANFD)(JNIEnv*, jobject, jint id) {
  return c_kyvo_vireon6_swerve_drivetrain_is_on_can_fd(id) ? JNI_TRUE : JNI_FALSE;
}

KYVO_SWERVE_NATIVE(jdouble, JNI_1GetOdometryFrequency)(JNIEnv*, jobject, jint id) {
  return c_kyvo_vireon6_swerve_drivetrain_get_odometry_frequency(id);
}

KYVO_SWERVE_NATIVE(jboolean, JNI_1IsOdometryValid)(JNIEnv*, jobject, jint id) {
  return c_kyvo_vireon6_swerve_drivetrain_is_odometry_valid(id) ? JNI_TRUE : JNI_FALSE;
}

KYVO_SWERVE_NATIVE(jlong, JNI_1SetControl)(JNIEnv* env, jobject self, jint id, jobject function) {
  if (function == nullptr) {
    c_kyvo_vireon6_swerve_drivetrain_set_control(id, nullptr, nullptr);
    return 0;
  }
  // The context is complete before it is handed over, because the odometry thread may call it
  // before this native has returned its handle to Java.
  CallbackContext* c = Guarded<CallbackContext*>(nullptr, [&] {
    return MakeContext(env, self, controlParamsField, function, "getAsInt", "()I", id);
  });
  // Without a context nothing is installed, so whatever request was active stays active. A
  // NoSuchMethodError from the lookup is thrown in Java once this native returns.
  if (c == nullptr) return 0;
  // The returned handle owns the context. To change functions, Java installs the new one first and
  // destroys the old handle afterwards; in the other order a running pass could still use freed
  // memory.
  c_kyvo_vireon6_swerve_drivetrain_set_control(id, c, JNI_ControlCallback);
  return reinterpret_cast<jlong>(c);
}

KYVO_SWERVE_NATIVE(void, JNI_1DestroyControl)(JNIEnv* env, jobject, jlong context) { DestroyContext(env, context); }

KYVO_SWERVE_NATIVE(void, JNI_1GetState)(JNIEnv* env, jobject self, jint id) {
  LocalRef<jobject> driveState(env, env->GetObjectField(self, driveStateField));
  if (!driveState) return;
  const DriveStateArrays arrays(env, driveState.get());
  // Buffers as large as the drivetrain's module count and the Java arrays both: the C call
  // writes one element per module; the Java side gets as many as both hold.
  const size_t modules = static_cast<size_t>(kyvo::vireon6::swerve::capi::ModuleCount(id));
  size_t javaLength = 0;
  for (jobjectArray a : {arrays.states.get(), arrays.targets.get(), arrays.positions.get()}) {
    // Takes the longest array here, while Count takes the shortest: the buffers must be large
    // enough for any of them, and the copy must fit all of them.
    javaLength = std::max(javaLength, static_cast<size_t>(LengthOf(env, a)));
  }
  // With 4 modules and Java arrays of 8 the buffers hold 8: the C call fills 4 and the other 4
  // Java elements are set to 0. With Java arrays of 2 the buffers still hold 4, so the C call has
  // room for each module, and 2 elements are copied.
  const size_t size = std::max(modules, javaLength);
  // The vectors can throw when memory is short, and a C++ exception must not pass through a native
  // into Java. The 0 is only a result for Guarded; nobody reads it.
  Guarded(0, [&] {
    // Vectors of this kind start with all elements zeroed, which is what makes the elements beyond
    // the module count read 0 in Java.
    std::vector<_swerve_module_state_t> states(size), targets(size);
    std::vector<_swerve_module_position_t> positions(size);
    _swerve_drive_state_t state{};
    state.ModuleStates = states.data();
    state.ModuleTargets = targets.data();
    state.ModulePositions = positions.data();
    c_kyvo_vireon6_swerve_drivetrain_get_state(id, &state);
    // An unknown id writes zeros and nothing into the arrays: every field and element reads 0.
    JNI_UpdateDriveState(&state, env, driveState.get(), arrays.states.get(), arrays.targets.get(),
                         arrays.positions.get(), arrays.Count(env, size));
    return 0;
  });
}

KYVO_SWERVE_NATIVE(jlong, JNI_1RegisterTelemetry)(JNIEnv* env, jobject self, jint id, jobject function) {
  if (function == nullptr) {
    c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, nullptr, nullptr);
    return 0;
  }
  // Works like the control native but takes the DriveState object and a method run without a
  // result. The two handles are separate, and each has its own destroy native.
  CallbackContext* c = Guarded<CallbackContext*>(
      nullptr, [&] { return MakeContext(env, self, driveStateField, function, "run", "()V", id); });
  if (c == nullptr) return 0;
  c_kyvo_vireon6_swerve_drivetrain_register_telemetry(id, c, JNI_TelemetryCallback);
  return reinterpret_cast<jlong>(c);
}

KYVO_SWERVE_NATIVE(void, JNI_1DestroyTelemetry)(JNIEnv* env, jobject, jlong context) {
  DestroyContext(env, context);
}

KYVO_SWERVE_NATIVE(jint, JNI_1ConfigNeutralMode)(JNIEnv*, jobject, jint id, jint mode) {
  return c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode(id, mode);
}

KYVO_SWERVE_NATIVE(jint, JNI_1ConfigNeutralModeWithTimeout)(JNIEnv*, jobject, jint id, jint mode, jdouble timeout) {
  return c_kyvo_vireon6_swerve_drivetrain_config_neutral_mode_with_timeout(id, mode, timeout);
}

KYVO_SWERVE_NATIVE(void, JNI_1TareEverything)(JNIEnv*, jobject, jint id) {
  c_kyvo_vireon6_swerve_drivetrain_tare_everything(id);
}

KYVO_SWERVE_NATIVE(void, JNI_1SeedFieldCentric)(JNIEnv*, jobject, jint id, jdouble rotation) {
  c_kyvo_vireon6_swerve_drivetrain_seed_field_centric(id, rotation);
}

KYVO_SWERVE_NATIVE(void, JNI_1ResetPose)(JNIEnv*, jobject, jint id, jdouble x, jdouble y, jdouble heading) {
  c_kyvo_vireon6_swerve_drivetrain_reset_pose(id, x, y, heading);
}

KYVO_SWERVE_NATIVE(void, JNI_1ResetTranslation)(JNIEnv*, jobject, jint id, jdouble x, jdouble y) {
  c_kyvo_vireon6_swerve_drivetrain_reset_translation(id, x, y);
}

KYVO_SWERVE_NATIVE(void, JNI_1ResetRotation)(JNIEnv*, jobject, jint id, jdouble heading) {
  c_kyvo_vireon6_swerve_drivetrain_reset_rotation(id, heading);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetOperatorPerspectiveForward)(JNIEnv*, jobject, jint id, jdouble direction) {
  c_kyvo_vireon6_swerve_drivetrain_set_operator_perspective_forward(id, direction);
}

KYVO_SWERVE_NATIVE(jdouble, JNI_1GetOperatorForwardDirection)(JNIEnv*, jobject, jint id) {
  return c_kyvo_vireon6_swerve_drivetrain_get_operator_forward_direction(id);
}

KYVO_SWERVE_NATIVE(void, JNI_1AddVisionMeasurement)(JNIEnv*, jobject, jint id, jdouble x, jdouble y, jdouble heading,
                                                    jdouble timestamp) {
  c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement(id, x, y, heading, timestamp);
}

KYVO_SWERVE_NATIVE(void, JNI_1AddVisionMeasurementWithStdDev)(JNIEnv* env, jobject, jint id, jdoubleArray stdDevs,
                                                              jdouble x, jdouble y, jdouble heading,
                                                              jdouble timestamp) {
  const Triple triple(env, stdDevs);
  // A wrong array drops the whole measurement; it is not added with other deviations in its place.
  if (triple.get() == nullptr) return;
  c_kyvo_vireon6_swerve_drivetrain_add_vision_measurement_with_stddev(id, triple.get(), x, y, heading, timestamp);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetVisionMeasurementStdDevs)(JNIEnv* env, jobject, jint id, jdoubleArray stdDevs) {
  const Triple triple(env, stdDevs);
  if (triple.get() == nullptr) return;
  c_kyvo_vireon6_swerve_drivetrain_set_vision_measurement_stddevs(id, triple.get());
}

KYVO_SWERVE_NATIVE(void, JNI_1SetStateStdDevs)(JNIEnv* env, jobject, jint id, jdoubleArray stdDevs) {
  const Triple triple(env, stdDevs);
  if (triple.get() == nullptr) return;
  c_kyvo_vireon6_swerve_drivetrain_set_state_stddevs(id, triple.get());
}

KYVO_SWERVE_NATIVE(jdoubleArray, JNI_1SamplePoseAt)(JNIEnv* env, jobject, jint id, jdouble timestamp) {
  double pose[3] = {0, 0, 0};
  // A null result tells Java that there is no pose for this time, which keeps it apart from a real
  // pose at 0, 0, 0.
  if (!c_kyvo_vireon6_swerve_drivetrain_sample_pose_at(id, pose, timestamp)) return nullptr;
  jdoubleArray result = env->NewDoubleArray(3);
  // A null array means that the allocation failed and an OutOfMemoryError is pending, so no
  // further JNI call may be made on it.
  if (result != nullptr) env->SetDoubleArrayRegion(result, 0, 3, pose);
  return result;
}

KYVO_SWERVE_NATIVE(void, JNI_1Odom_1Start)(JNIEnv*, jobject, jint id) {
  c_kyvo_vireon6_swerve_drivetrain_odom_start(id);
}

KYVO_SWERVE_NATIVE(void, JNI_1Odom_1Stop)(JNIEnv*, jobject, jint id) { c_kyvo_vireon6_swerve_drivetrain_odom_stop(id); }

KYVO_SWERVE_NATIVE(void, JNI_1Odom_1SetThreadPriority)(JNIEnv*, jobject, jint id, jint priority) {
  c_kyvo_vireon6_swerve_drivetrain_odom_set_thread_priority(id, priority);
}

// --- Modules (a negative index addresses no module) -------------------------------------------

KYVO_SWERVE_NATIVE(void, JNI_1Module_1Apply)(JNIEnv* env, jobject self, jint id, jint index) {
  if (index < 0) return;
  LocalRef<jobject> params(env, env->GetObjectField(self, moduleApplyParamsField));
  if (!params) return;
  // Starts zeroed, so a request whose Java state is null goes out with speed 0 and angle 0, while
  // its other fields are still read from the parameters.
  _swerve_module_request_t request{};
  LocalRef<jobject> state(env, env->GetObjectField(params.get(), ModuleApplyStateField));
  if (state) {
    request.state.speed = env->GetDoubleField(state.get(), ModuleStateSpeedField);
    request.state.angle = env->GetDoubleField(state.get(), ModuleStateAngleField);
  }
  request.wheelForceFeedforwardX = env->GetDoubleField(params.get(), ModuleApplyWheelForceFeedforwardXField);
  request.wheelForceFeedforwardY = env->GetDoubleField(params.get(), ModuleApplyWheelForceFeedforwardYField);
  request.driveRequest = env->GetIntField(params.get(), ModuleApplyDriveRequestField);
  request.steerRequest = env->GetIntField(params.get(), ModuleApplySteerRequestField);
  request.updatePeriod = env->GetDoubleField(params.get(), ModuleApplyUpdatePeriodField);
  // The C struct holds the flag as a number, so the Java boolean is turned into exactly 1 or 0.
  request.enableFOC = ToBool(env->GetBooleanField(params.get(), ModuleApplyEnableFOCField)) ? 1 : 0;
  c_kyvo_vireon6_swerve_module_apply(id, static_cast<uint64_t>(index), &request);
}

KYVO_SWERVE_NATIVE(void, JNI_1Module_1GetPosition)(JNIEnv* env, jobject self, jint id, jint index, jboolean refresh) {
  // For a negative index zeros are written to the scratch object instead of leaving it alone;
  // otherwise Java would read the position of the module asked for last.
  const _swerve_module_position_t p =
      index < 0 ? _swerve_module_position_t{0, 0}
                : c_kyvo_vireon6_swerve_module_get_position(id, static_cast<uint64_t>(index), ToBool(refresh));
  WriteState(env, self, modulePositionField, ModulePositionDistanceField, ModulePositionAngleField, p.distance,
             p.angle);
}

// Shares the ModulePosition object with JNI_1Module_1GetPosition, so Java has to read one result
// before it asks for the next.
KYVO_SWERVE_NATIVE(void, JNI_1Module_1GetCachedPosition)(JNIEnv* env, jobject self, jint id, jint index) {
  const _swerve_module_position_t p =
      index < 0 ? _swerve_module_position_t{0, 0}
                : c_kyvo_vireon6_swerve_module_get_cached_position(id, static_cast<uint64_t>(index));
  WriteState(env, self, modulePositionField, ModulePositionDistanceField, ModulePositionAngleField, p.distance,
             p.angle);
}

// Measured and target state both arrive in the one ModuleState object. To compare them, Java
// copies the first before it fetches the second.
KYVO_SWERVE_NATIVE(void, JNI_1Module_1GetCurrentState)(JNIEnv* env, jobject self, jint id, jint index) {
  const _swerve_module_state_t s = index < 0 ? _swerve_module_state_t{0, 0}
                                             : c_kyvo_vireon6_swerve_module_get_current_state(
                                                   id, static_cast<uint64_t>(index));
  WriteState(env, self, moduleStateField, ModuleStateSpeedField, ModuleStateAngleField, s.speed, s.angle);
}

KYVO_SWERVE_NATIVE(void, JNI_1Module_1GetTargetState)(JNIEnv* env, jobject self, jint id, jint index) {
  const _swerve_module_state_t s = index < 0 ? _swerve_module_state_t{0, 0}
                                             : c_kyvo_vireon6_swerve_module_get_target_state(
                                                   id, static_cast<uint64_t>(index));
  WriteState(env, self, moduleStateField, ModuleStateSpeedField, ModuleStateAngleField, s.speed, s.angle);
}

KYVO_SWERVE_NATIVE(void, JNI_1Module_1ResetPosition)(JNIEnv*, jobject, jint id, jint index) {
  if (index < 0) return;
  c_kyvo_vireon6_swerve_module_reset_position(id, static_cast<uint64_t>(index));
}

// --- Requests ---------------------------------------------------------------------------------

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1Idle)(JNIEnv*, jobject, jint id) {
  // From here on each request comes as a pair with the same arguments: the SetControl native
  // returns nothing, and the Request_Apply native returns the status of its C call. A change to
  // the arguments of a request has to be made in both.
  c_kyvo_vireon6_swerve_drivetrain_set_control_idle(id);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1Idle)(JNIEnv*, jobject, jint id) {
  return c_kyvo_vireon6_swerve_request_apply_idle(id);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1SwerveDriveBrake)(JNIEnv*, jobject, jint id, jint drive, jint steer) {
  c_kyvo_vireon6_swerve_drivetrain_set_control_swerve_drive_brake(id, drive, steer);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1SwerveDriveBrake)(JNIEnv*, jobject, jint id, jint drive, jint steer) {
  return c_kyvo_vireon6_swerve_request_apply_swerve_drive_brake(id, drive, steer);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1FieldCentric)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                        jboolean desaturate, jint perspective, jdouble vx, jdouble vy,
                                                        jdouble rate, jdouble deadband, jdouble rotationalDeadband,
                                                        jdouble cx, jdouble cy) {
  // The perspective comes right after the desaturate flag here, but last in the ApplyFieldSpeeds
  // natives. Numbers convert silently between int and double, so a value in the wrong place
  // compiles.
  c_kyvo_vireon6_swerve_drivetrain_set_control_field_centric(id, drive, steer, ToBool(desaturate), perspective, vx,
                                                             vy, rate, deadband, rotationalDeadband, cx, cy);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1FieldCentric)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                            jboolean desaturate, jint perspective, jdouble vx,
                                                            jdouble vy, jdouble rate, jdouble deadband,
                                                            jdouble rotationalDeadband, jdouble cx, jdouble cy) {
  return c_kyvo_vireon6_swerve_request_apply_field_centric(id, drive, steer, ToBool(desaturate), perspective, vx, vy,
                                                           rate, deadband, rotationalDeadband, cx, cy);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1RobotCentric)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                        jboolean desaturate, jdouble vx, jdouble vy, jdouble rate,
                                                        jdouble deadband, jdouble rotationalDeadband, jdouble cx,
                                                        jdouble cy) {
  // The same list as for the field-centric request but without a perspective.
  c_kyvo_vireon6_swerve_drivetrain_set_control_robot_centric(id, drive, steer, ToBool(desaturate), vx, vy, rate,
                                                             deadband, rotationalDeadband, cx, cy);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1RobotCentric)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                            jboolean desaturate, jdouble vx, jdouble vy, jdouble rate,
                                                            jdouble deadband, jdouble rotationalDeadband, jdouble cx,
                                                            jdouble cy) {
  return c_kyvo_vireon6_swerve_request_apply_robot_centric(id, drive, steer, ToBool(desaturate), vx, vy, rate,
                                                           deadband, rotationalDeadband, cx, cy);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1PointWheelsAt)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                         jdouble direction) {
  c_kyvo_vireon6_swerve_drivetrain_set_control_point_wheels_at(id, drive, steer, direction);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1PointWheelsAt)(JNIEnv*, jobject, jint id, jint drive, jint steer,
                                                             jdouble direction) {
  return c_kyvo_vireon6_swerve_request_apply_point_wheels_at(id, drive, steer, direction);
}

// The y array is released first, as the x array was taken first.
KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1ApplyRobotSpeeds)(JNIEnv* env, jobject, jint id, jdoubleArray forcesX,
                                                            jdoubleArray forcesY, jint drive, jint steer,
                                                            jboolean desaturate, jdouble vx, jdouble vy,
                                                            jdouble omega, jdouble cx, jdouble cy) {
  const Doubles x(env, forcesX);
  const Doubles y(env, forcesY);
  // Each array goes over with its own length, so the two may differ and either may be null, which
  // arrives as a null pointer with length 0. The elements are released when this native returns.
  c_kyvo_vireon6_swerve_drivetrain_set_control_apply_robot_speeds(id, x.data(), x.size(), y.data(), y.size(), drive,
                                                                  steer, ToBool(desaturate), vx, vy, omega, cx, cy);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1ApplyRobotSpeeds)(JNIEnv* env, jobject, jint id, jdoubleArray forcesX,
                                                                jdoubleArray forcesY, jint drive, jint steer,
                                                                jboolean desaturate, jdouble vx, jdouble vy,
                                                                jdouble omega, jdouble cx, jdouble cy) {
  const Doubles x(env, forcesX);
  const Doubles y(env, forcesY);
  // The status is computed before the two arrays are released, as locals are destroyed after the
  // return expression.
  return c_kyvo_vireon6_swerve_request_apply_apply_robot_speeds(id, x.data(), x.size(), y.data(), y.size(), drive,
                                                                steer, ToBool(desaturate), vx, vy, omega, cx, cy);
}

KYVO_SWERVE_NATIVE(void, JNI_1SetControl_1ApplyFieldSpeeds)(JNIEnv* env, jobject, jint id, jdoubleArray forcesX,
                                                            jdoubleArray forcesY, jint drive, jint steer,
                                                            jboolean desaturate, jdouble vx, jdouble vy,
                                                            jdouble omega, jdouble cx, jdouble cy, jint perspective) {
  const Doubles x(env, forcesX);
  const Doubles y(env, forcesY);
  // Takes the same arguments as the robot speeds request, with the perspective added at the end.
  c_kyvo_vireon6_swerve_drivetrain_set_control_apply_field_speeds(id, x.data(), x.size(), y.data(), y.size(), drive,
                                                                  steer, ToBool(desaturate), vx, vy, omega, cx, cy,
                                                                  perspective);
}
KYVO_SWERVE_NATIVE(jint, JNI_1Request_1Apply_1ApplyFieldSpeeds)(JNIEnv* env, jobject, jint id, jdoubleArray forcesX,
                                                                jdoubleArray forcesY, jint drive, jint steer,
                                                                jboolean desaturate, jdouble vx, jdouble vy,
                                                                jdouble omega, jdouble cx, jdouble cy,
                                                                jint perspective) {
  const Doubles x(env, forcesX);
  const Doubles y(env, forcesY);
  return c_kyvo_vireon6_swerve_request_apply_apply_field_speeds(id, x.data(), x.size(), y.data(), y.size(), drive,
                                                                steer, ToBool(desaturate), vx, vy, omega, cx, cy,
                                                                perspective);
}
