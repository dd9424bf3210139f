package com.kyvo.vireon6.test;

/**
 * Loads a library and reports whether the load succeeded: "loaded", or "load failed: " and
 * the error. Exit status 0 when it loaded, 3 when the load failed.
 *
 * <p>Usage: LoadOnly &lt;library&gt;
 */
public final class LoadOnly {
  public static void main(String[] args) {
    try {
      System.load(args[0]);
      System.out.println("loaded");
    } catch (UnsatisfiedLinkError e) {
      System.out.println("load failed: " + e.getMessage());
      System.exit(3);
    }
  }
}
