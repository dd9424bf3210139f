package com.kyvo.vireon6.test;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.Arrays;
import java.util.Comparator;

/**
 * Calls every native of the thirteen declaring classes once, through reflection, with null for
 * every reference, 0 or false for every number, and -1.0 for every double (a time-out that
 * never waits, a start delay that keeps the diagnostics server from starting). A native whose
 * symbol the library lacks throws UnsatisfiedLinkError; a native that does not survive a null
 * argument takes the JVM down.
 */
final class NativeWalk {
  private NativeWalk() {}

  static final String[] CLASSES = {
      "com.kyvo.vireon6.controls.jni.ControlJNI", "com.kyvo.vireon6.controls.jni.ControlConfigJNI",
      "com.kyvo.vireon6.configs.jni.ConfigJNI", "com.kyvo.vireon6.hardware.jni.HardwareJNI",
      "com.kyvo.vireon6.jni.StatusSignalJNI", "com.kyvo.vireon6.jni.OrchestraJNI", "com.kyvo.vireon6.jni.CANBusJNI",
      "com.kyvo.vireon6.jni.YarlReplayJNI", "com.kyvo.vireon6.jni.SignalLoggerJNI",
      "com.kyvo.vireon6.jni.ErrorReportingJNI", "com.kyvo.vireon6.jni.PlatformJNI", "com.kyvo.vireon6.jni.UtilsJNI",
      "com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI"};

  private static Object neutral(Class<?> type) {
    if (type == boolean.class) return Boolean.FALSE;
    if (type == int.class) return 0;
    if (type == long.class) return 0L;
    if (type == float.class) return 0.0f;
    if (type == double.class) return -1.0;
    return null;
  }

  /** The number of natives that bound; every one that did not is a failed check. */
  static int run(Checks checks) throws Exception {
    int bound = 0;
    for (String name : CLASSES) {
      Class<?> cls = Class.forName(name);
      Method[] methods = cls.getDeclaredMethods();
      Arrays.sort(methods, Comparator.comparing(Method::getName));
      Object receiver = null;
      for (Method m : methods) {
        if (!Modifier.isNative(m.getModifiers())) continue;
        if (!Modifier.isStatic(m.getModifiers()) && receiver == null) {
          receiver = cls.getDeclaredConstructor().newInstance();
        }
        Object[] args = Arrays.stream(m.getParameterTypes()).map(NativeWalk::neutral).toArray();
        try {
          m.invoke(Modifier.isStatic(m.getModifiers()) ? null : receiver, args);
          ++bound;
        } catch (InvocationTargetException e) {
          checks.expect(false, cls.getSimpleName() + "." + m.getName() + " did not bind: " + e.getCause());
        }
      }
    }
    return bound;
  }
}
