package com.kyvo.vireon6.jni;

/** One signal of one device: its identity, and the last value read with its timestamps. */
public class StatusSignalJNI {
  public String network;
  public int deviceHash;
  public int spn;
  public int unitsKey;
  public double value;
  public double hwtimeStampSeconds;
  public double swtimeStampSeconds;
  public double ecutimeStampSeconds;
  public int statusCode;

  public native int JNI_RefreshSignal(double timeoutSeconds);
  public native int JNI_WaitForSignal(double timeoutSeconds);
  public static native int JNI_WaitForAll(String network, StatusSignalJNI[] signals, double timeoutSeconds);
  public native String JNI_GetUnits();
  public native int JNI_SetUpdateFrequency(double frequencyHz, double timeoutSeconds);
  public static native int JNI_SetUpdateFrequencyForAll(StatusSignalJNI[] signals, double frequencyHz,
      double timeoutSeconds);
  public native double JNI_GetAppliedUpdateFrequency();
  public static native int JNI_OptimizeUpdateFrequencies(String network, int deviceHash, double frequencyHz,
      double timeoutSeconds);
  public static native int JNI_ResetUpdateFrequencies(String network, int deviceHash, double timeoutSeconds);
}
