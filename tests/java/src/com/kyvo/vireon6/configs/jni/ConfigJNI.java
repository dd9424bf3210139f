package com.kyvo.vireon6.configs.jni;

/** A device's configuration as configuration text, and single values in and out of it. */
public class ConfigJNI {
  public String serializedString;

  public native int SetConfigs(String network, int deviceHash, boolean applyAll, boolean resendUnchanged,
      double timeoutSeconds);
  public native int GetConfigs(String network, int deviceHash, double timeoutSeconds);
  public static native String Serializedouble(int spn, double value);
  public static native String Serializeint(int spn, int value);
  public static native String Serializeboolean(int spn, boolean value);
  public static native double Deserializedouble(int spn, String text);
  public static native int Deserializeint(int spn, String text);
  public static native boolean Deserializeboolean(int spn, String text);
}
