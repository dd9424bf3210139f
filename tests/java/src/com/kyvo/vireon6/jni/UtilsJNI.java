package com.kyvo.vireon6.jni;

/** The time base and the build flavour. */
public final class UtilsJNI {
  private UtilsJNI() {}

  public static native double getCurrentTimeSeconds();
  public static native double getSystemTimeSeconds();
  public static native boolean isSimulation();
  public static native boolean isReplay();
}
