package com.kyvo.vireon6.jni;

/** The type and statistics of a bus. */
public class CANBusJNI {
  public float busUtilization;
  public int busOffCount;
  public int txFullCount;
  public int rec;
  public int tec;

  public static native boolean JNI_IsNetworkFD(String network);

  /** Fills the five statistics fields; returns the status of the query. */
  public native int JNI_GetStatus(String network);
}
