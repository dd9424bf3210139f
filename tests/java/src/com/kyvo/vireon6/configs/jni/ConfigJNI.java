package com.kyvo.vireon6.configs.jni;

/** Declares the members the tools library caches at load; its natives come later. */
public class ConfigJNI {
  public String serializedString;
}
