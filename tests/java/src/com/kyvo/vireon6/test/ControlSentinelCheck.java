package com.kyvo.vireon6.test;

import com.kyvo.vireon6.controls.jni.ControlJNI;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.HashMap;
import java.util.List;
import java.util.Map;

/**
 * Calls every control native of ControlJNI against the recording build of the exports and
 * checks that each value reached the export parameter of the same name, and that the
 * export's status came back unchanged. Every int and double gets its own sentinel; the
 * booleans of a request are told apart over five calls, boolean i carrying the bits of i + 1.
 *
 * <p>Usage: ControlSentinelCheck &lt;recording library&gt;
 */
public final class ControlSentinelCheck {
  private static final String PREFIX = "JNI_RequestControl";
  private static final int ROUNDS = 5;

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    Checks checks = new Checks();
    List<Method> natives = new ArrayList<>();
    for (Method m : ControlJNI.class.getDeclaredMethods()) {
      if (Modifier.isNative(m.getModifiers())) natives.add(m);
    }
    natives.sort(Comparator.comparing(Method::getName));
    checks.equal(111, natives.size(), "number of control natives");
    int longest = 0;
    for (Method m : natives) {
      checks.expect(Modifier.isStatic(m.getModifiers()), m.getName() + " is static");
      checks.equal(int.class, m.getReturnType(), m.getName() + " returns int");
      longest = Math.max(longest, m.getParameterCount());
      for (int round = 0; round < ROUNDS; ++round) checkCall(checks, m, round);
    }
    // The longest lists (compound requests: 2 + 16 ints + 7 doubles) spill to the stack.
    checks.equal(25, longest, "longest parameter list");
    checks.finish("ControlSentinelCheck");
  }

  private static void checkCall(Checks checks, Method m, int round) throws Exception {
    Parameter[] params = m.getParameters();
    Object[] args = new Object[params.length];
    Map<String, String> expected = new HashMap<>();
    int booleanIndex = 0;
    for (int k = 0; k < params.length; ++k) {
      Class<?> type = params[k].getType();
      String name = params[k].getName();
      if (type == String.class) {
        String value = "net" + round + "_" + m.getName().length();
        args[k] = value;
        expected.put(name, value);
      } else if (type == boolean.class) {
        boolean value = (((booleanIndex + 1) >> round) & 1) != 0;
        ++booleanIndex;
        args[k] = value;
        expected.put(name, Boolean.toString(value));
      } else if (type == int.class) {
        // Negative on odd places, and a device hash with its top bit set.
        int value = (k == 1) ? 0x80000000 | (round << 8) | 0x3f : (k % 2 == 0 ? 1 : -1) * (1000 * round + 17 * k + 3);
        args[k] = value;
        expected.put(name, Integer.toString(value));
      } else if (type == double.class) {
        double value = (k % 2 == 0 ? 1 : -1) * (100.0 * round + k + 0.125);
        args[k] = value;
        expected.put(name, Long.toString(Double.doubleToRawLongBits(value)));
      } else {
        checks.expect(false, m.getName() + ": unexpected parameter type " + type);
        return;
      }
    }
    int status = (Integer) m.invoke(null, args);
    String record = ControlRecorder.takeRecord();
    String[] parts = record.split("\\|");
    String what = m.getName() + " round " + round;
    checks.equal(m.getName().substring(PREFIX.length()), parts[0], what + ": export called");
    Map<String, String> received = new HashMap<>();
    String recordedStatus = null;
    for (String part : Arrays.asList(parts).subList(1, parts.length)) {
      int eq = part.indexOf('=');
      String key = part.substring(0, eq);
      String value = part.substring(eq + 1);
      if (key.equals("status")) {
        recordedStatus = value;
      } else {
        checks.expect(received.put(key, value) == null, what + ": parameter " + key + " recorded twice");
      }
    }
    checks.equal(expected, received, what + ": parameters");
    checks.equal(recordedStatus, Integer.toString(status), what + ": status");
  }
}
