// The load step against a hand-made virtual machine: the paths a real JVM does not take on
// demand (no 1.6 environment, a class or member missing in the middle, a second load).
#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "jni/jni_cache.h"

namespace jni = kyvo::vireon::jni;

namespace {

// What the fake virtual machine answers and what it was asked.
struct FakeVm {
  // Anything but JNI_OK is handed back by GetEnv, which then leaves the caller's env pointer
  // unwritten.
  jint getEnvResult = JNI_OK;
  std::set<std::string> missingClasses;
  // Matched without the class, so an entry fails the lookup in whichever class asks for that name
  // and signature.
  std::set<std::string> missingMembers;  // "name signature"
  // In order of asking, and including the names whose lookup then fails.
  std::vector<std::string> classesLookedUp;
  // Made-up handles that are compared but not dereferenced. Counting up from a nonzero value keeps
  // each one distinct and different from null.
  uintptr_t nextId = 0x1000;
  bool exceptionPending = false;
  int exceptionsCleared = 0;
};

// The table entries are plain functions with no fixture argument, so they reach the running test's
// state through this pointer. It is set only between SetUp and TearDown.
FakeVm* gVm = nullptr;

jclass FindClass(JNIEnv*, const char* name) {
  gVm->classesLookedUp.emplace_back(name);
  if (gVm->missingClasses.count(name) != 0) {
    // As in a real JVM, a failed lookup returns null and also leaves an exception pending, which
    // the load step has to clear.
    gVm->exceptionPending = true;
    return nullptr;
  }
  return reinterpret_cast<jclass>(gVm->nextId++);
}
template <class Id>
Id Member(const char* name, const char* sig) {
  if (gVm->missingMembers.count(std::string(name) + " " + sig) != 0) {
    gVm->exceptionPending = true;
    return nullptr;
  }
  return reinterpret_cast<Id>(gVm->nextId++);
}
jfieldID GetFieldID(JNIEnv*, jclass, const char* name, const char* sig) { return Member<jfieldID>(name, sig); }
jmethodID GetMethodID(JNIEnv*, jclass, const char* name, const char* sig) { return Member<jmethodID>(name, sig); }
// The global reference is the same handle as the local one, so deleting the local one must do
// nothing here.
jobject NewGlobalRef(JNIEnv*, jobject obj) { return obj; }
void DeleteLocalRef(JNIEnv*, jobject) {}
jboolean ExceptionCheck(JNIEnv*) { return gVm->exceptionPending ? JNI_TRUE : JNI_FALSE; }
void ExceptionClear(JNIEnv*) {
  gVm->exceptionPending = false;
  ++gVm->exceptionsCleared;
}

JNINativeInterface_ MakeEnvTable() {
  JNINativeInterface_ t;
  // Entries not assigned below stay null, so a load step that starts using another JNI function
  // crashes here instead of passing unnoticed.
  std::memset(&t, 0, sizeof t);
  t.FindClass = FindClass;
  t.GetFieldID = GetFieldID;
  t.GetMethodID = GetMethodID;
  t.NewGlobalRef = NewGlobalRef;
  t.DeleteLocalRef = DeleteLocalRef;
  t.ExceptionCheck = ExceptionCheck;
  t.ExceptionClear = ExceptionClear;
  return t;
}
const JNINativeInterface_ kEnvTable = MakeEnvTable();
JNIEnv gEnv{&kEnvTable};

jint GetEnv(JavaVM*, void** env, jint version) {
  if (gVm->getEnvResult != JNI_OK || version != JNI_VERSION_1_6) return gVm->getEnvResult;
  *env = &gEnv;
  return JNI_OK;
}

JNIInvokeInterface_ MakeVmTable() {
  JNIInvokeInterface_ t;
  std::memset(&t, 0, sizeof t);
  t.GetEnv = GetEnv;
  return t;
}
const JNIInvokeInterface_ kVmTable = MakeVmTable();
JavaVM gJavaVm{&kVmTable};

class JniOnLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The identifier caches are shared by the whole process. Clearing them before each test makes
    // the load start from nothing, and clearing them afterwards keeps made-up handles from
    // reaching other tests.
    jni::detail::ResetCachesForTest();
    gVm = &vm_;
  }
  void TearDown() override {
    jni::detail::ResetCachesForTest();
    gVm = nullptr;
  }
  // Runs the load step once and keeps what it printed; a second call replaces the text of the
  // first.
  jint Load() {
    ::testing::internal::CaptureStderr();
    const jint result = JNI_OnLoad(&gJavaVm, nullptr);
    stderr_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  FakeVm vm_;
  std::string stderr_;
};

TEST_F(JniOnLoadTest, SucceedsWithVersion16AndFillsEveryRecord) {
  // 0x10006 is JNI_VERSION_1_6, the value JNI_OnLoad returns to name the version it needs.
  EXPECT_EQ(Load(), 0x10006);
  EXPECT_EQ(stderr_, "");
  // The thirteen declaring classes, and the five boxing classes the replay natives build values
  // of (looked up with the replay class's members).
  EXPECT_EQ(vm_.classesLookedUp.size(), 13u + 5u);
  EXPECT_NE(jni::ConfigJNI().serializedString, nullptr);
  EXPECT_NE(jni::StatusSignalJNI().statusCode, nullptr);
  EXPECT_NE(jni::OrchestraJNI().id, nullptr);
  EXPECT_NE(jni::CANBusJNI().tec, nullptr);
  EXPECT_NE(jni::YarlReplayJNI().doubleInit, nullptr);
  EXPECT_NE(jni::YarlReplayJNI().stringClass, nullptr);
}

TEST_F(JniOnLoadTest, WithoutA16EnvironmentFailsSilentlyAndLooksUpNothing) {
  vm_.getEnvResult = JNI_EVERSION;
  // -1 is JNI_ERR, which makes a real JVM refuse the library.
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(stderr_, "");
  EXPECT_TRUE(vm_.classesLookedUp.empty());
}

TEST_F(JniOnLoadTest, AMissingClassNamesItAndStopsTheLoad) {
  vm_.missingClasses = {"com/kyvo/vireon6/jni/StatusSignalJNI"};
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(stderr_, "could not load class com/kyvo/vireon6/jni/StatusSignalJNI\n");
  // The failing class is the last one asked for, which shows that the load stops there and does
  // not go on to collect further errors.
  EXPECT_EQ(vm_.classesLookedUp,
            (std::vector<std::string>{"com/kyvo/vireon6/configs/jni/ConfigJNI", "com/kyvo/vireon6/jni/StatusSignalJNI"}));
  EXPECT_FALSE(vm_.exceptionPending) << "the lookup's error is cleared so the load failure is what the caller sees";
  // A failed load is not rolled back: the record filled before the failure keeps its identifiers,
  // while the failing one and those after it stay null.
  EXPECT_NE(jni::ConfigJNI().serializedString, nullptr);
  EXPECT_EQ(jni::StatusSignalJNI().network, nullptr);
  EXPECT_EQ(jni::OrchestraJNI().id, nullptr);
  EXPECT_EQ(jni::CANBusJNI().busUtilization, nullptr);
  EXPECT_EQ(jni::YarlReplayJNI().timestampSec, nullptr);
}

// A member the Java class lacks would leave a null identifier for a native to use; the load
// fails instead, naming it.
TEST_F(JniOnLoadTest, AMissingMemberFailsTheLoad) {
  vm_.missingMembers = {"rec I"};
  EXPECT_EQ(Load(), -1);
  EXPECT_EQ(stderr_, "could not load member rec I of class com/kyvo/vireon6/jni/CANBusJNI\n");
  EXPECT_FALSE(vm_.exceptionPending);
  // The replay record is still empty, so the failure in the CAN bus class ended the load before it
  // was filled.
  EXPECT_EQ(jni::YarlReplayJNI().timestampSec, nullptr);
}

TEST_F(JniOnLoadTest, ASecondLoadKeepsTheFirstIdentifiers) {
  ASSERT_EQ(Load(), 0x10006);
  // The fake never gives the same handle twice within a test, so a second lookup that overwrote
  // the records would show as a changed value. Equal values therefore prove that the first
  // identifiers were kept.
  const jfieldID first = jni::StatusSignalJNI().value;
  const jclass firstLong = jni::YarlReplayJNI().longClass;
  EXPECT_EQ(Load(), 0x10006);
  EXPECT_EQ(jni::StatusSignalJNI().value, first);
  EXPECT_EQ(jni::YarlReplayJNI().longClass, firstLong);
}

}  // namespace
