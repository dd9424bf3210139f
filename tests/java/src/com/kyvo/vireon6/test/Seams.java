package com.kyvo.vireon6.test;

/**
 * The test seams of the seams library: a scripted replay, a recording logger, a recording
 * report sink and a settable report clock, put behind the tools library's entry points.
 */
final class Seams {
  private Seams() {}

  static native void install();
  static native void setReplaySignal(String name, String units, int dataKind, int schemaKind, byte[] payload,
      double timestamp, int status);
  static native int lastReplayWaitMs();
  /** "signal|name|units|schema name|schema kind|data kind|hex bytes" or "schema|...", oldest first. */
  static native String[] takeLogged();
  /** "isError|code|reserved|description|details|stack text", oldest first. */
  static native String[] takeReports();
  static native void setClockMs(long ms);
}
