package com.kyvo.vireon6.test;

/** Reads back what the recording build of the control exports received. */
final class ControlRecorder {
  private ControlRecorder() {}

  /** "Name|param=value|...|status=n" of the last export call, then forgotten. */
  static native String takeRecord();
}
