package com.kyvo.vireon6.jni;

/** Reports a status code with details and the caller's stack. */
public final class ErrorReportingJNI {
  private ErrorReportingJNI() {}

  public static native void reportStatusCode(int code, String details);
}
