package com.kyvo.vireon6.test;

/** Counts failed expectations and prints each one; the run fails when any failed. */
final class Checks {
  private int failures;
  private int passes;

  void expect(boolean ok, String what) {
    if (ok) {
      ++passes;
    } else {
      ++failures;
      System.out.println("FAILED: " + what);
    }
  }

  void equal(Object expected, Object actual, String what) {
    expect(java.util.Objects.equals(expected, actual), what + ": expected " + expected + ", got " + actual);
  }

  boolean ok() {
    return failures == 0;
  }

  /** Prints the summary and ends the JVM with the run's result. */
  void finish(String name) {
    System.out.println(name + ": " + passes + " checks passed, " + failures + " failed");
    System.exit(failures == 0 ? 0 : 1);
  }
}
