package com.kyvo.vireon6.test;

import com.kyvo.vireon6.configs.jni.ConfigJNI;
import com.kyvo.vireon6.controls.jni.ControlConfigJNI;
import com.kyvo.vireon6.hardware.jni.HardwareJNI;
import com.kyvo.vireon6.jni.ErrorReportingJNI;
import com.kyvo.vireon6.jni.OrchestraJNI;
import com.kyvo.vireon6.jni.PlatformJNI;
import com.kyvo.vireon6.jni.SignalLoggerJNI;
import com.kyvo.vireon6.jni.StatusSignalJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.function.BooleanSupplier;
import java.util.stream.Collectors;
import java.util.stream.Stream;

/**
 * A Java robot program on the simulation build: a stand-in FerrikQ answers the status-signal
 * natives, takes a configuration and gives it back, plays music; user signals of every kind
 * go into a signal log that the dump tool then decodes; and a status report goes to standard
 * error (the test script checks the printed text).
 *
 * <p>Usage: SimDeviceCheck &lt;simulation tools library&gt; &lt;yarl_dump&gt;
 */
public final class SimDeviceCheck {
  private static final int FERRIK_Q = 4;
  private static final int SPN_SUPPLY_VOLTAGE = 1781;
  private static final int SPN_COMPLIANCY = 2051;
  private static final int SPN_KP = 1877;
  private static final int SPN_KI = 1878;
  private static final String BUS = "";

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    UnmanagedJNI.JNI_SetVireonDiagnosticsStartTime(-1.0);
    Checks checks = new Checks();
    int hash = HardwareJNI.getDeviceHash(1, "ferrik q", BUS);
    checks.equal(0, PlatformJNI.JNI_SimCreate(FERRIK_Q, 1), "stand-in FerrikQ created");
    statusSignals(checks, hash);
    configuration(checks, hash);
    signalLog(checks, args[1]);
    music(checks, hash);
    ErrorReportingJNI.reportStatusCode(-1002, "report from the Java check");
    checks.finish("SimDeviceCheck");
  }

  /**
   * Waits for a condition for up to a minute (far beyond what a loaded machine takes: only a
   * condition that never comes runs into it), feeding enable meanwhile.
   */
  private static boolean waitFor(BooleanSupplier condition) throws InterruptedException {
    return waitFor(condition, 60);
  }

  /** Waits for a condition for up to `seconds`, feeding enable meanwhile. */
  private static boolean waitFor(BooleanSupplier condition, int seconds) throws InterruptedException {
    long deadline = System.nanoTime() + seconds * 1_000_000_000L;
    while (System.nanoTime() < deadline) {
      UnmanagedJNI.JNI_FeedEnable(100);
      if (condition.getAsBoolean()) return true;
      Thread.sleep(10);
    }
    return condition.getAsBoolean();
  }

  private static StatusSignalJNI signal(String network, int hash, int spn) {
    StatusSignalJNI s = new StatusSignalJNI();
    s.network = network;
    s.deviceHash = hash;
    s.spn = spn;
    s.statusCode = -77;
    return s;
  }

  private static void statusSignals(Checks checks, int hash) throws InterruptedException {
    StatusSignalJNI supply = signal(BUS, hash, SPN_SUPPLY_VOLTAGE);
    checks.expect(waitFor(() -> supply.JNI_RefreshSignal(0.0) == 0 && Math.abs(supply.value - 12.0) < 0.1),
        "the supply voltage refreshes to 12 V: " + supply.value);
    checks.equal(SPN_SUPPLY_VOLTAGE, supply.unitsKey, "unitsKey");
    checks.expect(supply.swtimeStampSeconds > 0, "receive timestamp");
    checks.equal(-77, supply.statusCode, "RefreshSignal leaves statusCode alone");
    double before = supply.swtimeStampSeconds;
    checks.equal(0, supply.JNI_WaitForSignal(1.0), "WaitForSignal");
    checks.expect(supply.swtimeStampSeconds > before, "a new frame was waited for");
    checks.equal(-77, supply.statusCode, "WaitForSignal leaves statusCode alone");

    StatusSignalJNI high = signal(BUS, hash, 65536 + SPN_SUPPLY_VOLTAGE);
    checks.equal(0, high.JNI_RefreshSignal(0.0), "65536 + k reads signal k");
    checks.equal(SPN_SUPPLY_VOLTAGE, high.unitsKey, "65536 + k decodes k");

    // One read from the bus named by the argument, whatever the elements name.
    StatusSignalJNI[] all = {signal("nowhere", hash, SPN_SUPPLY_VOLTAGE), signal("elsewhere", hash, SPN_COMPLIANCY)};
    checks.equal(0, StatusSignalJNI.JNI_WaitForAll(BUS, all, 1.0), "WaitForAll");
    checks.expect(Math.abs(all[0].value - 12.0) < 0.1, "WaitForAll: supply " + all[0].value);
    checks.equal(19.0, all[1].value, "WaitForAll: compliancy");
    checks.equal(0, all[0].statusCode, "WaitForAll writes each statusCode");
    checks.equal(0, all[1].statusCode, "WaitForAll writes each statusCode");
    badAmongGood(checks, hash);
    nullArguments(checks, hash);
    nothingToWaitFor(checks);

    double defaultHz = supply.JNI_GetAppliedUpdateFrequency();
    checks.expect(defaultHz > 0, "default frequency " + defaultHz);
    checks.equal(0, supply.JNI_SetUpdateFrequency(50.0, 0.5), "SetUpdateFrequency");
    checks.equal(50.0, supply.JNI_GetAppliedUpdateFrequency(), "applied frequency");
    checks.equal(0, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(new StatusSignalJNI[] {supply}, 20.0, 0.5),
        "SetUpdateFrequencyForAll");
    checks.equal(20.0, supply.JNI_GetAppliedUpdateFrequency(), "applied frequency for all");
    checks.equal(0, StatusSignalJNI.JNI_ResetUpdateFrequencies(BUS, hash, 0.5), "ResetUpdateFrequencies");
    checks.equal(defaultHz, supply.JNI_GetAppliedUpdateFrequency(), "frequency after the reset");
    checks.equal(0, StatusSignalJNI.JNI_OptimizeUpdateFrequencies(BUS, hash, 4.0, 0.5), "OptimizeUpdateFrequencies");
    checks.equal(0, StatusSignalJNI.JNI_ResetUpdateFrequencies(BUS, hash, 0.5), "reset after optimising");
    pacedWithARefusedSignal(checks, hash);
  }

  /**
   * One bad element between two good ones: each element answers for itself, the good ones read
   * fresh, and the call answers the first error. The natives read the bus the call names: an
   * element naming another bus is read there (the bus check is the caller's).
   */
  private static void badAmongGood(Checks checks, int hash) throws InterruptedException {
    Object[][] rows = {
        {"refused device", signal(BUS, HardwareJNI.getDeviceHash(64, "ferrik q", BUS), SPN_SUPPLY_VOLTAGE), -1002},
        {"device absent from the bus", signal(BUS, HardwareJNI.getDeviceHash(9, "ferrik q", BUS), SPN_SUPPLY_VOLTAGE),
            -1003},
        {"element naming another bus", signal("elsewhere", hash, SPN_SUPPLY_VOLTAGE), 0},
    };
    for (Object[] row : rows) {
      String what = "WaitForAll with a " + row[0];
      StatusSignalJNI bad = (StatusSignalJNI) row[1];
      int expected = (Integer) row[2];
      // What an earlier good read of it left: nothing of it may survive a failed one.
      bad.value = 99.0;
      bad.hwtimeStampSeconds = 5.0;
      bad.swtimeStampSeconds = 5.0;
      StatusSignalJNI first = signal(BUS, hash, SPN_SUPPLY_VOLTAGE);
      StatusSignalJNI last = signal(BUS, hash, SPN_COMPLIANCY);
      checks.expect(waitFor(() -> first.JNI_RefreshSignal(0.0) == 0, 60), what + ": a first read");
      double before = first.swtimeStampSeconds;
      StatusSignalJNI[] mixed = {first, bad, last};
      int[] answer = {0};
      // A loaded machine may hold a frame back past the wait's time-out: such a pass is read again.
      checks.expect(waitFor(() -> {
        answer[0] = StatusSignalJNI.JNI_WaitForAll(BUS, mixed, 1.0);
        return first.statusCode == 0 && first.swtimeStampSeconds > before && last.statusCode >= 0;
      }, 60), what + ": the good ones read fresh, status " + first.statusCode);
      checks.expect(Math.abs(first.value - 12.0) < 0.1, what + ": the good one's value " + first.value);
      checks.equal(19.0, last.value, what + ": the last good one's value");
      checks.equal(expected, bad.statusCode, what + ": its own status");
      checks.equal(expected, answer[0], what + ": the call's answer");
      if (expected < 0) {
        checks.equal(0.0, bad.value, what + ": no value");
        checks.equal(0.0, bad.swtimeStampSeconds, what + ": no timestamp");
        checks.equal(0.0, bad.hwtimeStampSeconds, what + ": no hardware timestamp");
      }
    }
  }

  /**
   * A call refused for a null bus name or a null element: every element there is holds the
   * refusal and no value, none the OK of an earlier read.
   */
  private static void nullArguments(Checks checks, int hash) {
    StatusSignalJNI named = signal(BUS, hash, SPN_SUPPLY_VOLTAGE);
    StatusSignalJNI unnamed = signal(BUS, hash, SPN_SUPPLY_VOLTAGE);
    Object[][] rows = {
        {"a null bus name", null, new StatusSignalJNI[] {named, unnamed}},
        {"a null element", BUS, new StatusSignalJNI[] {named, null, unnamed}},
    };
    for (Object[] row : rows) {
      String what = "WaitForAll with " + row[0];
      StatusSignalJNI[] elements = (StatusSignalJNI[]) row[2];
      for (StatusSignalJNI e : elements) {
        if (e == null) continue;
        e.statusCode = 0;
        e.value = 12.0;
        e.swtimeStampSeconds = 5.0;
      }
      checks.equal(-1002, StatusSignalJNI.JNI_WaitForAll((String) row[1], elements, 1.0), what + ": the answer");
      for (StatusSignalJNI e : elements) {
        if (e == null) continue;
        checks.equal(-1002, e.statusCode, what + ": each element's status");
        checks.equal(0.0, e.value, what + ": no value");
        checks.equal(0.0, e.swtimeStampSeconds, what + ": no timestamp");
      }
    }
  }

  /**
   * A wait with nothing it may wait for lasts its time-out, so a loop paced by it does not
   * spin; with a time-out of 0 it answers at once.
   */
  private static void nothingToWaitFor(Checks checks) {
    Object[][] rows = {
        {"every element refused", new StatusSignalJNI[] {signal(BUS, 0, SPN_SUPPLY_VOLTAGE),
            signal(BUS, HardwareJNI.getDeviceHash(64, "ferrik q", BUS), SPN_SUPPLY_VOLTAGE)}, -1002},
        // Without waiting, a read of nothing has nothing to fail.
        {"no element", new StatusSignalJNI[0], 0},
    };
    final double timeout = 0.05;
    final int passes = 4;
    for (Object[] row : rows) {
      String what = "WaitForAll with " + row[0];
      StatusSignalJNI[] elements = (StatusSignalJNI[]) row[1];
      long start = System.nanoTime();
      for (int i = 0; i < passes; ++i) {
        checks.equal(-1002, StatusSignalJNI.JNI_WaitForAll(BUS, elements, timeout), what + ": the answer");
      }
      double ran = (System.nanoTime() - start) / 1e9;
      // However loaded the machine, every pass lasts at least its time-out.
      checks.expect(ran >= passes * timeout, what + ": " + passes + " passes in " + ran + " s");
      checks.equal((Integer) row[2], StatusSignalJNI.JNI_WaitForAll(BUS, elements, 0.0), what + ": without waiting");
    }
  }

  /**
   * A loop paced by WaitForAll with a refused element keeps the pace of the good one: its passes
   * are bounded by the frames the device sent in the time the loop ran.
   */
  private static void pacedWithARefusedSignal(Checks checks, int hash) {
    final double hz = 50.0;
    StatusSignalJNI good = signal(BUS, hash, SPN_SUPPLY_VOLTAGE);
    checks.equal(0, good.JNI_SetUpdateFrequency(hz, 5.0), "paced loop: the good signal at 50 Hz");
    StatusSignalJNI[] pair = {good, signal(BUS, 0, SPN_SUPPLY_VOLTAGE)};
    int passes = 0;
    int fresh = 0;
    long start = System.nanoTime();
    long deadline = start + 60_000_000_000L;
    while (fresh < 25 && passes < 100_000 && System.nanoTime() < deadline) {
      ++passes;
      UnmanagedJNI.JNI_FeedEnable(100);
      if (StatusSignalJNI.JNI_WaitForAll(BUS, pair, 1.0) == -1002 && good.statusCode == 0) ++fresh;
    }
    double ran = (System.nanoTime() - start) / 1e9;
    checks.equal(25, fresh, "paced loop: passes that read the good signal");
    checks.expect(passes <= 2.0 * hz * ran + 5, "paced loop: " + passes + " passes in " + ran + " s");
    checks.equal(0, StatusSignalJNI.JNI_ResetUpdateFrequencies(BUS, hash, 0.5), "paced loop: frequencies reset");
  }

  private static void configuration(Checks checks, int hash) {
    ConfigJNI written = new ConfigJNI();
    written.serializedString = ConfigJNI.Serializedouble(SPN_KP, 0.5) + ConfigJNI.Serializedouble(SPN_KI, 0.25);
    checks.equal(0, written.SetConfigs(BUS, hash, false, false, 0.5), "SetConfigs");
    ConfigJNI read = new ConfigJNI();
    read.serializedString = "old";
    checks.equal(-10032, read.GetConfigs(BUS, hash, 0.0), "GetConfigs with a time-out of 0");
    checks.equal("old", read.serializedString, "text kept without an answer");
    checks.equal(0, read.GetConfigs(BUS, hash, 0.5), "GetConfigs");
    checks.equal(0.5, ConfigJNI.Deserializedouble(SPN_KP, read.serializedString), "kP read back");
    checks.equal(0.25, ConfigJNI.Deserializedouble(SPN_KI, read.serializedString), "kI read back");
    checks.equal(0, ControlConfigJNI.JNI_RequestConfigApply(BUS, hash, ConfigJNI.Serializedouble(SPN_KP, 1.5), true, 0.5),
        "RequestConfigApply");
    checks.equal(0, read.GetConfigs(BUS, hash, 0.5), "GetConfigs after the request's configuration");
    checks.equal(1.5, ConfigJNI.Deserializedouble(SPN_KP, read.serializedString), "kP from the request");
  }

  /** The expected value lines of the dump: name, data type as the dump names it, value text. */
  private static final String[][] LOGGED = {
      {"raw", "raw", "bytes 01 02 FF"}, {"flag", "boolean", "true"}, {"count", "integer", "-42"},
      {"ratio", "float", "0.5"}, {"speed", "double", "2.25"}, {"label", "string", "\"h\\xC3\\xA9\""},
      {"flags", "boolean[]", "[true, false]"}, {"counts", "integer[]", "[1, -1]"}, {"ratios", "float[]", "[0.25]"},
      {"speeds", "double[]", "[1.5, -3]"}, {"labels", "string[]", "[\"ab\", \"\"]"},
      {"pose", "schema-value", "bytes 02 03 04"}, {"pose2", "schema-value", "bytes 08 07"}};

  private static void signalLog(Checks checks, String dumpTool) throws Exception {
    Path dir = Files.createTempDirectory("kyvo_java_log");
    checks.equal(0, SignalLoggerJNI.JNI_SetLoggerPath(dir.toString()), "log directory");
    checks.equal(0, SignalLoggerJNI.JNI_StartLogger(), "logger started");
    checks.equal(0, SignalLoggerJNI.JNI_AddSchema("Pose", 2, new byte[] {1, 2, 3}), "schema");
    checks.equal(0, SignalLoggerJNI.JNI_AddSchemaString("Pose2", 3, "x:f64"), "schema text");
    checks.equal(true, SignalLoggerJNI.JNI_HasSchema("Pose", 2), "HasSchema");
    checks.equal(false, SignalLoggerJNI.JNI_HasSchema("Pose", 3), "HasSchema of another kind");
    checks.equal(-10043, SignalLoggerJNI.JNI_WriteSchemaValue("x", "Unknown", 2, new byte[] {1}, 0, 1, 0.0),
        "schema value of an unregistered schema");
    ByteBuffer direct = ByteBuffer.allocateDirect(3).put(new byte[] {9, 8, 7});
    int[] statuses = {
        SignalLoggerJNI.JNI_WriteRaw("raw", new byte[] {1, 2, (byte) 0xff}, 0.0),
        SignalLoggerJNI.JNI_WriteBoolean("flag", true, 0.0),
        SignalLoggerJNI.JNI_WriteInteger("count", -42, "rot", 0.0),
        SignalLoggerJNI.JNI_WriteFloat("ratio", 0.5f, "", 0.0),
        SignalLoggerJNI.JNI_WriteDouble("speed", 2.25, "rps", -0.5),
        SignalLoggerJNI.JNI_WriteString("label", "h\u00e9", 0.0),
        SignalLoggerJNI.JNI_WriteBooleanArray("flags", new boolean[] {true, false}, 0.0),
        SignalLoggerJNI.JNI_WriteIntegerArray("counts", new long[] {1, -1}, "", 0.0),
        SignalLoggerJNI.JNI_WriteFloatArray("ratios", new float[] {0.25f}, "", 0.0),
        SignalLoggerJNI.JNI_WriteDoubleArray("speeds", new double[] {1.5, -3.0}, "m", 0.0),
        SignalLoggerJNI.JNI_WriteStringArray("labels", new String[] {"ab", ""}, 0.0),
        SignalLoggerJNI.JNI_WriteSchemaValue("pose", "Pose", 2, new byte[] {0, 1, 2, 3, 4}, 2, 3, 0.0),
        SignalLoggerJNI.JNI_WriteSchemaBuffer("pose2", "Pose2", 3, direct, 1, 2, 0.0)};
    for (int i = 0; i < statuses.length; ++i) checks.equal(0, statuses[i], "write " + LOGGED[i][0]);
    checks.equal(0, SignalLoggerJNI.JNI_StopLogger(), "logger stopped");
    checks.equal(-10031, SignalLoggerJNI.JNI_WriteDouble("late", 1.0, "", 0.0), "write after stop");

    List<Path> files;
    try (Stream<Path> walk = Files.walk(dir)) {
      files = walk.filter(p -> p.toString().endsWith(".yarl")).collect(Collectors.toList());
    }
    checks.equal(1, files.size(), "one log file: " + files);
    if (files.size() != 1) return;
    Process dump = new ProcessBuilder(dumpTool, files.get(0).toString()).redirectErrorStream(true).start();
    String text = new String(dump.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    checks.equal(0, dump.waitFor(), "the dump tool reads the whole file");
    List<String> lines = List.of(text.split("\n"));
    for (String[] row : LOGGED) {
      String key = " type=" + row[1] + " name=\"" + row[0] + "\" ";
      boolean found = lines.stream().anyMatch(l -> l.contains(key) && l.endsWith(" " + row[2]));
      checks.expect(found, "the dump shows " + row[0] + " as " + row[1] + " " + row[2]);
    }
    checks.expect(!text.contains("\"late\""), "nothing written after the stop");
    if (!checks.ok()) System.out.println(text);
    deleteTree(dir);
  }

  private static void deleteTree(Path dir) throws IOException {
    try (Stream<Path> walk = Files.walk(dir)) {
      for (Path p : walk.sorted((a, b) -> b.compareTo(a)).collect(Collectors.toList())) Files.delete(p);
    }
  }

  /** A music file of one track holding one 440 Hz tone from 0 to 5 s. */
  private static Path musicFile() throws IOException {
    ByteBuffer b = ByteBuffer.allocate(4 + 2 + 2 + 12).order(ByteOrder.LITTLE_ENDIAN);
    b.putInt(0x01000000).putShort((short) 1).putShort((short) 1);
    b.putShort((short) 440).putShort((short) 0).putInt(0).putInt(5000);
    int sum = 0;
    for (byte x : b.array()) sum += x & 0xff;
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    out.write(b.array());
    out.write(ByteBuffer.allocate(4).order(ByteOrder.LITTLE_ENDIAN).putInt(-sum).array());
    Path file = Files.createTempFile("kyvo_java_music", ".chrp");
    Files.write(file, out.toByteArray());
    return file;
  }

  private static void music(Checks checks, int hash) throws Exception {
    Path file = musicFile();
    OrchestraJNI o = new OrchestraJNI();
    checks.equal(0, o.JNI_Create(), "Create");
    checks.equal(0, o.JNI_AddDeviceWithTrack(BUS, hash, 0), "AddDeviceWithTrack");
    checks.equal(0, o.JNI_LoadMusic(file.toString()), "LoadMusic");
    checks.equal(0, o.JNI_Play(), "Play");
    checks.expect(waitFor(() -> o.JNI_GetCurrentTime() > 0.05), "the playback time advances");
    checks.equal(true, o.JNI_IsPlaying(), "IsPlaying while playing");
    checks.equal(0, o.JNI_Pause(), "Pause");
    checks.equal(0, o.JNI_Stop(), "Stop");
    checks.equal(0, o.JNI_ClearDevices(), "ClearDevices");
    checks.equal(0, o.JNI_AddDevice(BUS, hash), "AddDevice");
    checks.equal(0, o.JNI_Close(), "Close");
    checks.equal(0, o.id, "id after Close");
    checks.equal(-1904, o.JNI_Play(), "Play after Close");
    Files.delete(file);
  }
}
