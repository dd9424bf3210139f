package com.kyvo.vireon6.jni;

/** The replay of a signal log; the getters store the latest value of a user signal here. */
public class YarlReplayJNI {
  public double timestampSec;
  public String units;
  public Object data;

  public static native int JNI_LoadFile(String path);
  public static native void JNI_CloseFile();
  public static native boolean JNI_IsFileLoaded();
  public static native int JNI_Play();
  public static native int JNI_Pause();
  public static native int JNI_Stop();
  public static native boolean JNI_IsPlaying(double timeoutSeconds);
  public static native boolean JNI_IsFinished();
  public static native void JNI_SetSpeed(double speed);
  public static native int JNI_StepTiming(double stepSeconds);

  public native int JNI_GetSchemaValue(String name, int schemaKind);
  public native int JNI_GetRaw(String name);
  public native int JNI_GetBoolean(String name);
  public native int JNI_GetInteger(String name);
  public native int JNI_GetFloat(String name);
  public native int JNI_GetDouble(String name);
  public native int JNI_GetString(String name);
  public native int JNI_GetBooleanArray(String name);
  public native int JNI_GetIntegerArray(String name);
  public native int JNI_GetFloatArray(String name);
  public native int JNI_GetDoubleArray(String name);
  public native int JNI_GetStringArray(String name);
}
