package com.kyvo.vireon6.unmanaged.jni;

/** The enable feed, version numbers, library start and diagnostics start delay. */
public final class UnmanagedJNI {
  private UnmanagedJNI() {}

  public static native void JNI_FeedEnable(int timeoutMs);
  public static native boolean JNI_GetEnableState();
  public static native int JNI_GetVireonVersion();
  public static native void JNI_LoadVireon();
  public static native int JNI_IoControl(int request, long argument);
  public static native void JNI_SetVireonDiagnosticsStartTime(double seconds);
  public static native int JNI_GetApiCompliancy();
  public static native void JNI_IoControlArray(int request, byte[] data);
}
