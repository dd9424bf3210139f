package com.kyvo.vireon6.controls.jni;

/** Configuration text that a control request carries. */
public final class ControlConfigJNI {
  private ControlConfigJNI() {}

  public static native int JNI_RequestConfigApply(String network, int deviceHash, String configText, boolean apply,
      double timeoutSeconds);
}
