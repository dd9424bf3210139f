#pragma once
// What every Java native of the tools library shares: the text of a Java string for the
// length of one call, the boolean rule, and the boundary that keeps C++ exceptions out of
// the virtual machine.
#include <jni.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/status_code.h"

namespace kyvo::vireon::jni {

// Status of a native that was handed a null Java string (or one whose text the virtual
// machine could not give): the export is not called.
inline constexpr jint kNullArgumentStatus = StatusCode::InvalidParamValue;
// Status of a native whose call ended in an exception (out of memory, most likely).
inline constexpr jint kInternalError = StatusCode::InternalError;

// The modified UTF-8 text of a Java string, released on every path when the call is done.
// A null string leaves the text null; so does a string whose text the virtual machine could
// not give (its out-of-memory error stays pending for the Java caller).
class UtfText {
 public:
  UtfText(JNIEnv* env, jstring str) noexcept
      : env_(env), str_(str), text_(str != nullptr ? env->GetStringUTFChars(str, nullptr) : nullptr) {}
  ~UtfText() {
    if (text_ != nullptr) env_->ReleaseStringUTFChars(str_, text_);
  }
  UtfText(const UtfText&) = delete;
  UtfText& operator=(const UtfText&) = delete;

  explicit operator bool() const noexcept { return text_ != nullptr; }
  const char* c_str() const noexcept { return text_; }
  // The text's bytes without a terminator (modified UTF-8 holds no zero byte).
  std::string_view view() const noexcept { return text_ != nullptr ? std::string_view(text_) : std::string_view(); }

 private:
  JNIEnv* env_;
  jstring str_;
  const char* text_;
};

// A local reference deleted when the scope ends, so loops over Java arrays hold one element
// at a time however long the array is.
template <class T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;

  T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// A Java boolean is true when its low eight bits are not all zero.
inline bool ToBool(jboolean value) noexcept { return static_cast<uint8_t>(value) != 0; }

// Runs `body` and turns an escaping exception into `onFailure`: no C++ exception may
// unwind into the virtual machine.
template <class R, class Body>
R Guarded(R onFailure, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return onFailure;
  }
}

// The common shape of a native that takes one Java string: refuses a null string, else calls
// `call` with its text and returns the status it gives.
template <class Call>
jint CallWithText(JNIEnv* env, jstring str, Call&& call) noexcept {
  const UtfText text(env, str);
  if (!text) return kNullArgumentStatus;
  return Guarded(kInternalError, [&] { return static_cast<jint>(call(text.c_str())); });
}

}  // namespace kyvo::vireon::jni
