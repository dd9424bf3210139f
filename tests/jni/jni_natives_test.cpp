// The natives against a hand-made JNI environment, so that the sanitizer builds (in which no
// JVM runs) see them too: payload reading of the replay, the units lookup at and past the end
// of the signal table, a boolean argument whose low byte is 2, and the status report when
// inspecting the Java stack raises an exception.
#include <gtest/gtest.h>
#include <jni.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "jni/error_reporting_jni.h"
#include "jni/replay_payload.h"
#include "platform/runtime_state.h"

extern "C" {
jstring Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1GetUnits(JNIEnv* env, jobject self);
jstring Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializeboolean(JNIEnv* env, jclass, jint spn, jboolean value);
void Java_com_kyvo_vireon6_jni_ErrorReportingJNI_reportStatusCode(JNIEnv* env, jclass, jint code, jstring details);
}

namespace jni = kyvo::vireon::jni;

namespace {

// What the fake environment answers and what it saw.
struct FakeJava {
  jint intField = 0;                 // every GetIntField
  std::vector<std::string> strings;  // every NewStringUTF, in order
  bool raiseOnNewObject = false;
  int newObjectCalls = 0;
  bool exceptionPending = false;
  int exceptionsCleared = 0;
  uintptr_t nextId = 0x1000;
};
FakeJava* gJava = nullptr;

jint GetIntField(JNIEnv*, jobject, jfieldID) { return gJava->intField; }
jstring NewStringUTF(JNIEnv*, const char* text) {
  gJava->strings.emplace_back(text);
  return reinterpret_cast<jstring>(gJava->strings.size());
}
jclass FindClass(JNIEnv*, const char*) { return reinterpret_cast<jclass>(gJava->nextId++); }
jobject NewGlobalRef(JNIEnv*, jobject obj) { return obj; }
void DeleteLocalRef(JNIEnv*, jobject) {}
jmethodID GetMethodID(JNIEnv*, jclass, const char*, const char*) {
  return reinterpret_cast<jmethodID>(gJava->nextId++);
}
jobject NewObjectV(JNIEnv*, jclass, jmethodID, va_list) {
  ++gJava->newObjectCalls;
  if (gJava->raiseOnNewObject) {
    gJava->exceptionPending = true;
    return nullptr;
  }
  return reinterpret_cast<jobject>(gJava->nextId++);
}
jobject CallObjectMethodV(JNIEnv*, jobject, jmethodID, va_list) { return nullptr; }
jboolean ExceptionCheck(JNIEnv*) { return gJava->exceptionPending ? JNI_TRUE : JNI_FALSE; }
void ExceptionClear(JNIEnv*) {
  gJava->exceptionPending = false;
  ++gJava->exceptionsCleared;
}

JNINativeInterface_ MakeTable() {
  JNINativeInterface_ t;
  std::memset(&t, 0, sizeof t);
  t.GetIntField = GetIntField;
  t.NewStringUTF = NewStringUTF;
  t.FindClass = FindClass;
  t.NewGlobalRef = NewGlobalRef;
  t.DeleteLocalRef = DeleteLocalRef;
  t.GetMethodID = GetMethodID;
  // The C++ forms of the calls go through the va_list entries.
  t.NewObjectV = NewObjectV;
  t.CallObjectMethodV = CallObjectMethodV;
  t.ExceptionCheck = ExceptionCheck;
  t.ExceptionClear = ExceptionClear;
  return t;
}
const JNINativeInterface_ kTable = MakeTable();

class FakeJavaTest : public ::testing::Test {
 protected:
  void SetUp() override { gJava = &java_; }
  void TearDown() override { gJava = nullptr; }
  FakeJava java_;
  JNIEnv env_{&kTable};
};

std::vector<std::string> gReports;
void RecordReport(int isError, int code, int, const char* description, const char* details, const char* stack) {
  gReports.push_back(std::to_string(isError) + "|" + std::to_string(code) + "|" + description + "|" + details + "|" +
                     stack);
}
int64_t gNowMs = 0;
int64_t Now() { return gNowMs; }

}  // namespace

TEST(ReplayPayload, TextDecodesToItsFirstZeroAndReplacesBrokenSequences) {
  const struct {
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {"", u""},
      {"ab", u"ab"},
      {std::string("a\0b", 3), u"a"},
      {"h\xC3\xA9", u"h\u00E9"},
      {"\xC0\x80x", std::u16string(u"\0x", 2)},  // the modified form of NUL
      {"\xE2\x82\xAC", u"\u20AC"},               // three bytes
      {"\xF0\x9F\x98\x80", u"\U0001F600"},       // four bytes: a surrogate pair
      {"\xF4\x90\x80\x80", u"\uFFFD"},           // past U+10FFFF
      {"\xFF"
       "A",
       u"\uFFFDA"},                   // no sequence starts with FF
      {"\xE2\x82", u"\uFFFD\uFFFD"},  // cut short at the end
      {"\xC3", u"\uFFFD"},            // a lead byte alone at the end
      {"\x80", u"\uFFFD"},            // a continuation byte alone
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jni::DecodeReplayText(c.bytes), c.text) << "bytes of length " << c.bytes.size();
  }
}

TEST(ReplayPayload, StringArrayElementsStayInsideThePayload) {
  using Elements = std::vector<std::string_view>;
  const std::string two("\x02\0\0\0ab\0\0\0\0", 10);
  EXPECT_EQ(jni::ReplayStringArrayElements(two), (Elements{"ab", ""}));
  // A count that claims more than is left keeps what is left.
  EXPECT_EQ(jni::ReplayStringArrayElements(std::string("\xFF\xFF\xFF\xFFxy", 6)), (Elements{"xy"}));
  // Fewer than four bytes after an element end the list.
  EXPECT_EQ(jni::ReplayStringArrayElements(std::string("\x01\0\0\0z\x05\0", 7)), (Elements{"z"}));
  EXPECT_EQ(jni::ReplayStringArrayElements(""), Elements{});
}

TEST(ReplayPayload, WaitIsHeldToSixteenBitsOfMilliseconds) {
  const struct {
    double seconds;
    uint16_t ms;
  } cases[] = {
      {0.0, 0},
      {0.0015, 1},
      {1.5, 1500},
      {65.535, 65535},
      {70.0, 65535},
      {-1.0, 0},
      {1e300, 65535},
      {std::numeric_limits<double>::infinity(), 65535},
      {-std::numeric_limits<double>::infinity(), 0},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(jni::ReplayWaitMs(c.seconds), c.ms) << c.seconds << " s";
}

TEST_F(FakeJavaTest, UnitsOfSignalNumbersAtAndPastTheTableEnd) {
  const struct {
    jint spn;
    const char* units;
  } cases[] = {{1781, "V"}, {65536 + 1781, "V"}, {10151, ""}, {20000, ""}, {65535, ""}, {-1, ""}};
  for (const auto& c : cases) {
    java_.intField = c.spn;
    java_.strings.clear();
    Java_com_kyvo_vireon6_jni_StatusSignalJNI_JNI_1GetUnits(&env_, nullptr);
    ASSERT_EQ(java_.strings.size(), 1u);
    EXPECT_EQ(java_.strings[0], c.units) << "signal number " << c.spn;
  }
}

// Java passes only 0 or 1; C callers may pass any byte, and only a zero byte is false.
TEST_F(FakeJavaTest, ABooleanWithLowByteTwoIsTrue) {
  Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializeboolean(&env_, nullptr, 1001, 2);
  Java_com_kyvo_vireon6_configs_jni_ConfigJNI_Serializeboolean(&env_, nullptr, 1001, 0);
  EXPECT_EQ(java_.strings, (std::vector<std::string>{"1001,b_1\n", "1001,b_0\n"}));
}

// Inspecting the stack raises: the exception is the report's own, so it is cleared, the stack
// text is empty, and the next report tries again (the throttle did not start).
TEST_F(FakeJavaTest, AReportWhoseStackInspectionRaisesLeavesNoExceptionPending) {
  jni::SetReportSinkForTest(RecordReport);
  jni::SetReportClockForTest(Now);
  gReports.clear();
  gNowMs = kyvo::vireon::unmanaged::GetLastStackTraceTimeMs() + 10'000;
  java_.raiseOnNewObject = true;

  Java_com_kyvo_vireon6_jni_ErrorReportingJNI_reportStatusCode(&env_, nullptr, -1002, nullptr);
  EXPECT_FALSE(java_.exceptionPending);
  EXPECT_EQ(java_.exceptionsCleared, 1);
  gNowMs += 1;
  Java_com_kyvo_vireon6_jni_ErrorReportingJNI_reportStatusCode(&env_, nullptr, 3, nullptr);
  EXPECT_EQ(java_.newObjectCalls, 2);
  EXPECT_FALSE(java_.exceptionPending);

  ASSERT_EQ(gReports.size(), 2u);
  EXPECT_EQ(gReports[0], "1|-1002|An invalid argument was passed into the function/VI, such as a null pointer.||");
  EXPECT_EQ(gReports[1].substr(0, 4), "0|3|");
  EXPECT_EQ(gReports[1].back(), '|');
  jni::SetReportSinkForTest(nullptr);
  jni::SetReportClockForTest(nullptr);
}
