package com.kyvo.vireon6.hardware.jni;

/** The device hash that every other native takes. */
public final class HardwareJNI {
  private HardwareJNI() {}

  public static native int getDeviceHash(int deviceNumber, String model, String network);
}
