package com.kyvo.vireon6.jni;

/** Declares the members the tools library caches at load; its natives come later. */
public class OrchestraJNI {
  public int id;
}
