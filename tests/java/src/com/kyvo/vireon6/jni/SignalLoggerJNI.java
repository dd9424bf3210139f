package com.kyvo.vireon6.jni;

import java.nio.ByteBuffer;

/** The signal logger: its directory, start and stop, user schemas and user signals. */
public final class SignalLoggerJNI {
  private SignalLoggerJNI() {}

  public static native int JNI_SetLoggerPath(String path);
  public static native int JNI_StartLogger();
  public static native int JNI_StopLogger();
  public static native int JNI_EnableAutoLogging(boolean enable);
  public static native int JNI_AddSchema(String name, int kind, byte[] schema);
  public static native int JNI_AddSchemaString(String name, int kind, String schema);
  public static native boolean JNI_HasSchema(String name, int kind);
  public static native int JNI_WriteSchemaValue(String name, String schemaName, int kind, byte[] data, int start,
      int length, double offset);
  public static native int JNI_WriteSchemaBuffer(String name, String schemaName, int kind, ByteBuffer buffer,
      int start, int length, double offset);
  public static native int JNI_WriteRaw(String name, byte[] data, double offset);
  public static native int JNI_WriteBoolean(String name, boolean value, double offset);
  public static native int JNI_WriteInteger(String name, long value, String units, double offset);
  public static native int JNI_WriteFloat(String name, float value, String units, double offset);
  public static native int JNI_WriteDouble(String name, double value, String units, double offset);
  public static native int JNI_WriteString(String name, String value, double offset);
  public static native int JNI_WriteBooleanArray(String name, boolean[] values, double offset);
  public static native int JNI_WriteIntegerArray(String name, long[] values, String units, double offset);
  public static native int JNI_WriteFloatArray(String name, float[] values, String units, double offset);
  public static native int JNI_WriteDoubleArray(String name, double[] values, String units, double offset);
  public static native int JNI_WriteStringArray(String name, String[] values, double offset);
}
