package com.kyvo.vireon6.test;

import com.kyvo.vireon6.hardware.jni.HardwareJNI;
import com.kyvo.vireon6.jni.ErrorReportingJNI;
import com.kyvo.vireon6.jni.SignalLoggerJNI;
import com.kyvo.vireon6.jni.YarlReplayJNI;
import java.nio.ByteBuffer;
import java.util.Arrays;
import java.util.function.IntSupplier;

/**
 * The logger, replay and report natives against the seams library: the exact bytes and codes
 * the logger receives for every data kind, the Java values the replay getters make of scripted
 * payloads, and the stack text the report hands on under the throttle.
 *
 * <p>Usage: SeamsCheck &lt;seams library&gt;
 */
public final class SeamsCheck {
  private static final int INVALID_PARAM_VALUE = -1002;
  private static final String INVALID_PARAM_TEXT =
      "An invalid argument was passed into the function/VI, such as a null pointer.";
  private static final String SKIPPED = "Stack Trace not received for performance reasons.";

  public static void main(String[] args) {
    System.load(args[0]);
    Seams.install();
    Checks checks = new Checks();
    logger(checks);
    replay(checks);
    report(checks);
    refusedNumber(checks);
    checks.finish("SeamsCheck");
  }

  private static void logged(Checks checks, String what, IntSupplier write, String expected) {
    int status = write.getAsInt();
    String[] records = Seams.takeLogged();
    if (expected == null) {
      checks.equal(INVALID_PARAM_VALUE, status, what + ": refused");
      checks.equal(0, records.length, what + ": nothing reached the logger");
    } else {
      checks.equal(0, status, what + ": status");
      checks.equal(Arrays.asList(expected), Arrays.asList(records), what + ": record");
    }
  }

  private static void logger(Checks checks) {
    byte[] five = {0, 1, 2, 3, 4};
    ByteBuffer direct = ByteBuffer.allocateDirect(4).put(new byte[] {9, 8, 7, 6});
    // Units pass only with the integer, float and double kinds and their arrays.
    logged(checks, "integer 1", () -> SignalLoggerJNI.JNI_WriteInteger("i", 1L, "rpm", 0.0),
        "signal|i|rpm||0|2|0100000000000000");
    logged(checks, "integer -2", () -> SignalLoggerJNI.JNI_WriteInteger("i", -2L, "", 0.0),
        "signal|i|||0|2|feffffffffffffff");
    logged(checks, "float", () -> SignalLoggerJNI.JNI_WriteFloat("f", 1.5f, "m", 0.0), "signal|f|m||0|3|0000c03f");
    logged(checks, "double", () -> SignalLoggerJNI.JNI_WriteDouble("d", 2.0, "s", 0.0),
        "signal|d|s||0|4|0000000000000040");
    logged(checks, "boolean", () -> SignalLoggerJNI.JNI_WriteBoolean("b", true, 0.0), "signal|b|||0|1|01");
    logged(checks, "raw", () -> SignalLoggerJNI.JNI_WriteRaw("r", new byte[] {1, 2, (byte) 0xff}, 0.0),
        "signal|r|||0|0|0102ff");
    logged(checks, "empty string", () -> SignalLoggerJNI.JNI_WriteString("s", "", 0.0), "signal|s|||0|5|");
    // Modified UTF-8: a two-byte character, and NUL as C0 80.
    logged(checks, "string", () -> SignalLoggerJNI.JNI_WriteString("s", "h\u00e9\u0000", 0.0),
        "signal|s|||0|5|68c3a9c080");
    logged(checks, "boolean array", () -> SignalLoggerJNI.JNI_WriteBooleanArray("ba", new boolean[] {true, false, true}, 0.0),
        "signal|ba|||0|6|010001");
    logged(checks, "integer array", () -> SignalLoggerJNI.JNI_WriteIntegerArray("ia", new long[] {1, -1}, "u", 0.0),
        "signal|ia|u||0|7|0100000000000000ffffffffffffffff");
    logged(checks, "float array", () -> SignalLoggerJNI.JNI_WriteFloatArray("fa", new float[] {1.0f}, "u", 0.0),
        "signal|fa|u||0|8|0000803f");
    logged(checks, "empty double array", () -> SignalLoggerJNI.JNI_WriteDoubleArray("da", new double[0], "u", 0.0),
        "signal|da|u||0|9|");
    logged(checks, "string array", () -> SignalLoggerJNI.JNI_WriteStringArray("sa", new String[] {"ab", ""}, 0.0),
        "signal|sa|||0|10|02000000616200000000");
    logged(checks, "string array, two-byte character",
        () -> SignalLoggerJNI.JNI_WriteStringArray("sa", new String[] {"\u00e9"}, 0.0), "signal|sa|||0|10|02000000c3a9");
    logged(checks, "empty string array", () -> SignalLoggerJNI.JNI_WriteStringArray("sa", new String[0], 0.0),
        "signal|sa|||0|10|");
    // A schema kind passes as its low 16 bits.
    logged(checks, "schema value, start 2 length 3",
        () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 65541, five, 2, 3, 0.0), "signal|sv||sch|5|12|020304");
    logged(checks, "schema value, whole array",
        () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, five, 0, 5, 0.0), "signal|sv||sch|5|12|0001020304");
    logged(checks, "schema buffer", () -> SignalLoggerJNI.JNI_WriteSchemaBuffer("sb", "sch", 7, direct, 1, 2, 0.0),
        "signal|sb||sch|7|12|0807");
    logged(checks, "schema", () -> SignalLoggerJNI.JNI_AddSchema("sch", 65541, new byte[] {1, 2}), "schema|sch|||5|11|0102");
    logged(checks, "schema text", () -> SignalLoggerJNI.JNI_AddSchemaString("sch2", 3, "{}"), "schema|sch2|||3|11|7b7d");

    // Ranges outside the array or buffer, a buffer without a direct address, null arguments.
    logged(checks, "schema value, start -1", () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, five, -1, 1, 0.0), null);
    logged(checks, "schema value, length -1", () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, five, 0, -1, 0.0), null);
    logged(checks, "schema value, past the end", () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, five, 3, 3, 0.0), null);
    logged(checks, "schema value, start + length overflows",
        () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, five, Integer.MAX_VALUE, 2, 0.0), null);
    logged(checks, "schema value, null data", () -> SignalLoggerJNI.JNI_WriteSchemaValue("sv", "sch", 5, null, 0, 0, 0.0), null);
    logged(checks, "schema buffer, heap buffer",
        () -> SignalLoggerJNI.JNI_WriteSchemaBuffer("sb", "sch", 7, ByteBuffer.allocate(4), 0, 1, 0.0), null);
    logged(checks, "schema buffer, past its capacity",
        () -> SignalLoggerJNI.JNI_WriteSchemaBuffer("sb", "sch", 7, direct, 2, 3, 0.0), null);
    logged(checks, "null name", () -> SignalLoggerJNI.JNI_WriteDouble(null, 1.0, "", 0.0), null);
    logged(checks, "null units", () -> SignalLoggerJNI.JNI_WriteDouble("d", 1.0, null, 0.0), null);
    logged(checks, "null string", () -> SignalLoggerJNI.JNI_WriteString("s", null, 0.0), null);
    logged(checks, "null array", () -> SignalLoggerJNI.JNI_WriteIntegerArray("ia", null, "", 0.0), null);
    logged(checks, "null string element", () -> SignalLoggerJNI.JNI_WriteStringArray("sa", new String[] {"a", null}, 0.0), null);
    logged(checks, "null schema name", () -> SignalLoggerJNI.JNI_AddSchema(null, 1, new byte[0]), null);
  }

  private static byte[] bytes(int... values) {
    byte[] b = new byte[values.length];
    for (int i = 0; i < values.length; ++i) b[i] = (byte) values[i];
    return b;
  }

  /** Scripts the replay and calls a getter on a fresh object whose fields are preset. */
  private static YarlReplayJNI get(Checks checks, String what, int kind, byte[] payload, int status, int expected,
      java.util.function.ToIntFunction<YarlReplayJNI> getter) {
    Seams.setReplaySignal("sig", "rps", kind, 5, payload, 2.5, status);
    YarlReplayJNI r = new YarlReplayJNI();
    r.timestampSec = -1.0;
    r.units = "old";
    r.data = "old";
    checks.equal(expected, getter.applyAsInt(r), what + ": status");
    if (expected == 0) {
      checks.equal(2.5, r.timestampSec, what + ": timestamp");
      checks.equal("rps", r.units, what + ": units");
    } else {
      checks.equal(-1.0, r.timestampSec, what + ": timestamp untouched");
      checks.equal("old", r.units, what + ": units untouched");
      checks.equal("old", r.data, what + ": data untouched");
    }
    return r;
  }

  private static void replay(Checks checks) {
    checks.equal(42L, get(checks, "integer 42", 2, bytes(0x2a, 0, 0, 0, 0, 0, 0, 0), 0, 0, r -> r.JNI_GetInteger("sig")).data,
        "integer 42");
    checks.equal(-1L, get(checks, "integer, 9 bytes", 2, bytes(0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 7), 0, 0,
        r -> r.JNI_GetInteger("sig")).data, "integer: bytes beyond 8 ignored");
    checks.equal(1L, get(checks, "integer, 1 byte", 2, bytes(1), 0, 0, r -> r.JNI_GetInteger("sig")).data,
        "integer: a short payload fills the low bytes");
    get(checks, "integer getter on a double", 4, bytes(0, 0, 0, 0, 0, 0, 0xf0, 0x3f), 0, INVALID_PARAM_VALUE,
        r -> r.JNI_GetInteger("sig"));
    get(checks, "replay not supported", 2, bytes(1), -10005, -10005, r -> r.JNI_GetInteger("sig"));
    get(checks, "null name", 2, bytes(1), 0, INVALID_PARAM_VALUE, r -> r.JNI_GetInteger(null));
    checks.equal(1.0, get(checks, "double", 4, bytes(0, 0, 0, 0, 0, 0, 0xf0, 0x3f), 0, 0, r -> r.JNI_GetDouble("sig")).data,
        "double 1.0");
    checks.equal(1.5f, get(checks, "float", 3, bytes(0, 0, 0xc0, 0x3f), 0, 0, r -> r.JNI_GetFloat("sig")).data, "float 1.5");
    // Booleans are 0 or 1 whatever byte the log holds.
    Object b = get(checks, "boolean 2", 1, bytes(2), 0, 0, r -> r.JNI_GetBoolean("sig")).data;
    checks.equal(Boolean.TRUE, b, "boolean from byte 2");
    boolean[] flags = (boolean[]) get(checks, "boolean array", 6, bytes(0, 2, 1), 0, 0, r -> r.JNI_GetBooleanArray("sig")).data;
    checks.equal("[false, true, true]", Arrays.toString(flags), "boolean array");
    checks.expect(flags[1] == flags[2] && flags[1], "byte 2 reads as the same true as byte 1");
    checks.equal("a", get(checks, "string to its first zero", 5, bytes('a', 0, 'b'), 0, 0, r -> r.JNI_GetString("sig")).data,
        "string ends at its first zero byte");
    checks.equal("h\u00e9\u0000!", get(checks, "modified UTF-8 string", 5, bytes('h', 0xc3, 0xa9, 0xc0, 0x80, '!'), 0, 0,
        r -> r.JNI_GetString("sig")).data, "modified UTF-8 decoded");
    checks.equal("\ufffdA\ufffd\ufffd", get(checks, "malformed string", 5, bytes(0xff, 'A', 0xe2, 0x82), 0, 0,
        r -> r.JNI_GetString("sig")).data, "each byte that starts no whole sequence becomes U+FFFD");
    checks.equal("[ab, ]", Arrays.toString((String[]) get(checks, "string array", 10, bytes(2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0),
        0, 0, r -> r.JNI_GetStringArray("sig")).data), "string array");
    checks.equal("[ab]", Arrays.toString((String[]) get(checks, "string array cut short", 10, bytes(5, 0, 0, 0, 'a', 'b'),
        0, 0, r -> r.JNI_GetStringArray("sig")).data), "a count past the end keeps the bytes left");
    checks.equal(1, ((long[]) get(checks, "integer array of 12 bytes", 7, new byte[12], 0, 0,
        r -> r.JNI_GetIntegerArray("sig")).data).length, "integer array rounds down");
    checks.equal("[1.0, 2.0]", Arrays.toString((float[]) get(checks, "float array", 8, bytes(0, 0, 0x80, 0x3f, 0, 0, 0, 0x40, 1),
        0, 0, r -> r.JNI_GetFloatArray("sig")).data), "float array");
    checks.equal("[1.0]", Arrays.toString((double[]) get(checks, "double array", 9, bytes(0, 0, 0, 0, 0, 0, 0xf0, 0x3f), 0, 0,
        r -> r.JNI_GetDoubleArray("sig")).data), "double array");
    checks.equal("[1, 2]", Arrays.toString((byte[]) get(checks, "raw", 0, bytes(1, 2), 0, 0, r -> r.JNI_GetRaw("sig")).data),
        "raw");
    // The schema kind must match too, compared as 16 bits (the script's kind is 5).
    get(checks, "schema value, other schema kind", 12, bytes(7), 0, INVALID_PARAM_VALUE, r -> r.JNI_GetSchemaValue("sig", 6));
    checks.equal("[7]", Arrays.toString((byte[]) get(checks, "schema value", 12, bytes(7), 0, 0,
        r -> r.JNI_GetSchemaValue("sig", 65541)).data), "schema value");

    // The wait is held to 16 bits of milliseconds, never wrapped.
    double[] waits = {70.0, 65.535, 65.536, 1.5, 0.0, -1.0, Double.NaN, Double.POSITIVE_INFINITY};
    int[] expected = {65535, 65535, 65535, 1500, 0, 0, 0, 65535};
    for (int i = 0; i < waits.length; ++i) {
      checks.expect(YarlReplayJNI.JNI_IsPlaying(waits[i]), "IsPlaying(" + waits[i] + ")");
      checks.equal(expected[i], Seams.lastReplayWaitMs(), "IsPlaying(" + waits[i] + ") waits");
    }
  }

  private static String[] reportAt(long clockMs, int code, String details) {
    Seams.setClockMs(clockMs);
    ErrorReportingJNI.reportStatusCode(code, details);
    String[] reports = Seams.takeReports();
    if (reports.length != 1) throw new AssertionError("one report expected, got " + reports.length);
    return reports[0].split("\\|", 6);
  }

  private static void checkFullStack(Checks checks, String stack, String what) {
    checks.expect(stack.endsWith("\n"), what + ": every line ends in a newline");
    checks.expect(stack.split("\n").length >= 2, what + ": one line per frame: " + stack);
    checks.expect(stack.startsWith("com.kyvo.vireon6.jni.ErrorReportingJNI.reportStatusCode(Native Method)\n"),
        what + ": starts at the native: " + stack);
    checks.expect(stack.contains("com.kyvo.vireon6.test.SeamsCheck.main("), what + ": reaches main");
  }

  /** A device number the bus cannot address is reported as the C++ device classes report it. */
  private static void refusedNumber(Checks checks) {
    for (int number : new int[] {64, -1, 100}) {
      checks.equal(0, HardwareJNI.getDeviceHash(number, "ferrik q", ""), "the hash of number " + number);
      String[] reports = Seams.takeReports();
      checks.equal(1, reports.length, "one report of number " + number);
      if (reports.length != 1) continue;
      String[] report = reports[0].split("\\|", 6);
      checks.equal("1", report[0], number + ": error flag");
      checks.equal("-1002", report[1], number + ": code");
      checks.equal(INVALID_PARAM_TEXT, report[3], number + ": description");
      checks.equal("ferrik q " + number + " (\"\")", report[4], number + ": the device as the device classes name it");
    }
    checks.equal(0, HardwareJNI.getDeviceHash(1, "no such model", "can1"), "the hash of an unknown model");
    String[] unknown = Seams.takeReports();
    checks.equal(1, unknown.length, "an unknown model is reported");
    if (unknown.length == 1) checks.equal("no such model 1 (\"can1\")", unknown[0].split("\\|", 6)[4], "its details");
    checks.expect(HardwareJNI.getDeviceHash(63, "ferrik q", "") != 0, "number 63 has a hash");
    checks.equal(0, Seams.takeReports().length, "a good number is not reported");
  }

  private static void report(Checks checks) {
    long t = 1_000_000_000L;
    String[] first = reportAt(t, INVALID_PARAM_VALUE, "details one");
    checks.equal("1", first[0], "error flag");
    checks.equal("-1002", first[1], "code");
    checks.equal("0", first[2], "reserved");
    checks.equal(INVALID_PARAM_TEXT, first[3], "description");
    checks.equal("details one", first[4], "details");
    checkFullStack(checks, first[5], "first report");

    checks.equal(SKIPPED, reportAt(t + 100, 1, "x")[5], "100 ms later: the skipped text");
    checks.equal(SKIPPED, reportAt(t + 500, 1, "x")[5], "500 ms later: still the skipped text");
    checkFullStack(checks, reportAt(t + 501, 1, "x")[5], "501 ms later");
    // A clock set back restarts the period from the earlier time.
    checks.equal(SKIPPED, reportAt(t - 10_000, 1, "x")[5], "clock set back: skipped");
    checkFullStack(checks, reportAt(t - 10_000 + 501, 1, "x")[5], "501 ms after the set-back time");

    String[] warning = reportAt(t + 20_000, 5, "warn");
    checks.equal("0", warning[0], "a positive code is no error");
    String[] ok = reportAt(t + 21_000, 0, "fine");
    checks.equal("0", ok[0], "code 0 is no error");
    checks.equal("0", ok[1], "code 0 is reported");
    checks.equal("Could not find description for StatusCode", reportAt(t + 22_000, 123456, "odd")[3],
        "a code without a row");
    checks.equal("", reportAt(t + 23_000, -1, null)[4], "null details report as empty details");
  }
}
