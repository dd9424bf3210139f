package com.kyvo.vireon6.jni;

/** Simulated devices and the usage report. */
public final class PlatformJNI {
  private PlatformJNI() {}

  public static native int JNI_SimCreate(int deviceType, int deviceId);
  public static native int JNI_SimDestroy(int deviceType, int deviceId);
  public static native int JNI_SimDestroyAll();
  public static native int JNI_SimSetPhysicsInput(int deviceType, int deviceId, String name, double value);
  public static native double JNI_SimGetPhysicsValue(int deviceType, int deviceId, String name);
  public static native int JNI_SimGetLastError(int deviceType, int deviceId);
  public static native int JNI_ReportLegacySwerve();
}
