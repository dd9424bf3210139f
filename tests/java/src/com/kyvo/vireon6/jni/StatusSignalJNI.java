package com.kyvo.vireon6.jni;

/** Declares the members the tools library caches at load; its natives come later. */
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
}
