package com.kyvo.vireon6.test;

import com.kyvo.vireon6.configs.jni.ConfigJNI;
import com.kyvo.vireon6.controls.jni.ControlConfigJNI;
import com.kyvo.vireon6.controls.jni.ControlJNI;
import com.kyvo.vireon6.hardware.jni.HardwareJNI;
import com.kyvo.vireon6.jni.CANBusJNI;
import com.kyvo.vireon6.jni.OrchestraJNI;
import com.kyvo.vireon6.jni.PlatformJNI;
import com.kyvo.vireon6.jni.SignalLoggerJNI;
import com.kyvo.vireon6.jni.StatusSignalJNI;
import com.kyvo.vireon6.jni.UtilsJNI;
import com.kyvo.vireon6.jni.YarlReplayJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.file.Files;
import java.nio.file.Path;

/**
 * Loads a delivered build of the tools library into this JVM and drives its natives: the
 * load step, the platform, bus, utility and unmanaged natives, the control natives' road to
 * the real exports, and null strings, which must give an error status and never a crash.
 *
 * <p>Usage: RealLibraryCheck &lt;tools library&gt; hardware|sim
 */
public final class RealLibraryCheck {
  private static final int INVALID_PARAM_VALUE = -1002;
  private static final int NOT_SUPPORTED = -10005;
  private static final int FERRIK_Q = 4;

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    boolean sim = args[1].equals("sim");
    Checks checks = new Checks();
    // The diagnostics server must not start in a test process.
    UnmanagedJNI.JNI_SetVireonDiagnosticsStartTime(-1.0);

    unmanaged(checks);
    utils(checks, sim);
    platform(checks, sim);
    canBus(checks);
    controls(checks);
    Path logs = Files.createTempDirectory("kyvo_java_logs");
    checks.equal(0, SignalLoggerJNI.JNI_SetLoggerPath(logs.toString()), "log directory");
    checks.equal(205, NativeWalk.run(checks), "natives bound");
    checks.equal(0, SignalLoggerJNI.JNI_StopLogger(), "logger stopped after the walk");
    statusSignals(checks);
    configs(checks);
    refusedNumbers(checks);
    logger(checks);
    replay(checks);
    orchestra(checks);
    checks.finish("RealLibraryCheck(" + args[1] + ")");
  }

  private static void unmanaged(Checks checks) {
    checks.equal(1704448, UnmanagedJNI.JNI_GetVireonVersion(), "version 26.2.0");
    checks.equal(19, UnmanagedJNI.JNI_GetApiCompliancy(), "API compliancy");
    checks.equal(0, UnmanagedJNI.JNI_IoControl(-7, Long.MIN_VALUE), "IoControl");
    UnmanagedJNI.JNI_IoControlArray(3, null);
    UnmanagedJNI.JNI_IoControlArray(3, new byte[] {1, 2});
    UnmanagedJNI.JNI_FeedEnable(60_000);
    checks.expect(UnmanagedJNI.JNI_GetEnableState(), "enabled after a feed");
    UnmanagedJNI.JNI_FeedEnable(0);
    checks.expect(!UnmanagedJNI.JNI_GetEnableState(), "a feed with time-out 0 disables");
    UnmanagedJNI.JNI_LoadVireon();
    UnmanagedJNI.JNI_LoadVireon();
  }

  private static void utils(Checks checks, boolean sim) {
    checks.equal(sim, UtilsJNI.isSimulation(), "isSimulation");
    checks.equal(false, UtilsJNI.isReplay(), "isReplay");
    double t0 = UtilsJNI.getSystemTimeSeconds();
    double t1 = UtilsJNI.getSystemTimeSeconds();
    checks.expect(t0 > 0 && t1 >= t0, "system time runs forward: " + t0 + " " + t1);
    checks.expect(UtilsJNI.getCurrentTimeSeconds() >= 0, "current time");
  }

  private static void platform(Checks checks, boolean sim) {
    checks.equal(0, PlatformJNI.JNI_ReportLegacySwerve(), "ReportLegacySwerve");
    checks.equal(INVALID_PARAM_VALUE, PlatformJNI.JNI_SimSetPhysicsInput(FERRIK_Q, 1, null, 1.5),
        "SimSetPhysicsInput with a null name");
    checks.equal(0.0, PlatformJNI.JNI_SimGetPhysicsValue(FERRIK_Q, 1, null), "SimGetPhysicsValue with a null name");
    if (!sim) {
      checks.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimCreate(FERRIK_Q, 1), "SimCreate (hardware)");
      checks.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimDestroy(FERRIK_Q, 1), "SimDestroy (hardware)");
      checks.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimDestroyAll(), "SimDestroyAll (hardware)");
      checks.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimSetPhysicsInput(FERRIK_Q, 1, "SupplyVoltage", 12.0),
          "SimSetPhysicsInput (hardware)");
      checks.equal(0.0, PlatformJNI.JNI_SimGetPhysicsValue(FERRIK_Q, 1, "SupplyVoltage"),
          "SimGetPhysicsValue (hardware)");
      checks.equal(NOT_SUPPORTED, PlatformJNI.JNI_SimGetLastError(FERRIK_Q, 1), "SimGetLastError (hardware)");
    } else {
      checks.equal(0, PlatformJNI.JNI_SimCreate(FERRIK_Q, 1), "SimCreate (sim)");
      checks.equal(0, PlatformJNI.JNI_SimDestroyAll(), "SimDestroyAll (sim)");
    }
  }

  private static void canBus(Checks checks) {
    checks.equal(false, CANBusJNI.JNI_IsNetworkFD(null), "IsNetworkFD of a null name");
    CANBusJNI bus = new CANBusJNI();
    preset(bus);
    checks.equal(INVALID_PARAM_VALUE, bus.JNI_GetStatus(null), "GetStatus of a null name");
    checkZeroFields(checks, bus, "GetStatus of a null name");
  }

  private static void preset(CANBusJNI bus) {
    bus.busUtilization = -1.0f;
    bus.busOffCount = -1;
    bus.txFullCount = -1;
    bus.rec = -1;
    bus.tec = -1;
  }

  private static void checkZeroFields(Checks checks, CANBusJNI bus, String what) {
    checks.equal(0.0f, bus.busUtilization, what + ": busUtilization written");
    checks.equal(0, bus.busOffCount, what + ": busOffCount written");
    checks.equal(0, bus.txFullCount, what + ": txFullCount written");
    checks.equal(0, bus.rec, what + ": rec written");
    checks.equal(0, bus.tec, what + ": tec written");
  }

  private static void controls(Checks checks) throws Exception {
    // The export refuses a frequency that is not a number, and a slot outside 0..7.
    checks.equal(INVALID_PARAM_VALUE,
        ControlJNI.JNI_RequestControlDutyCycleOut("", 0x1001, true, false, false, false, false, false, false,
            Double.NaN, 0.25),
        "DutyCycleOut with a NaN frequency");
    checks.equal(INVALID_PARAM_VALUE,
        ControlJNI.JNI_RequestControlEmptyAnimation("", 0x2801, 8, 0.0), "EmptyAnimation in slot 8");
    // Every control native refuses a null network name without reaching its export.
    int natives = 0;
    for (Method m : ControlJNI.class.getDeclaredMethods()) {
      if (!Modifier.isNative(m.getModifiers())) continue;
      ++natives;
      Class<?>[] types = m.getParameterTypes();
      Object[] args = new Object[types.length];
      for (int k = 1; k < types.length; ++k) {
        args[k] = types[k] == boolean.class ? (Object) Boolean.TRUE
            : types[k] == int.class ? (Object) Integer.valueOf(1) : (Object) Double.valueOf(0.0);
      }
      checks.equal(INVALID_PARAM_VALUE, m.invoke(null, args), m.getName() + " with a null network");
    }
    checks.equal(111, natives, "control natives reached");
  }

  private static StatusSignalJNI signal(String network, int hash, int spn) {
    StatusSignalJNI s = new StatusSignalJNI();
    s.network = network;
    s.deviceHash = hash;
    s.spn = spn;
    return s;
  }

  private static void statusSignals(Checks checks) {
    StatusSignalJNI s = signal("", 0, 1781);
    checks.equal("V", s.JNI_GetUnits(), "units of the supply voltage");
    // Numbers without a descriptor, inside and past the table, give the empty text.
    for (int spn : new int[] {10151, 65535, -1}) {
      s.spn = spn;
      checks.equal("", s.JNI_GetUnits(), "units of signal number " + spn);
    }
    s.spn = 65536 + 1781;
    checks.equal("V", s.JNI_GetUnits(), "only the low 16 bits of the signal number count");
    checks.equal(0, StatusSignalJNI.JNI_SetUpdateFrequencyForAll(new StatusSignalJNI[0], 50.0, 0.1),
        "SetUpdateFrequencyForAll of nothing");
    checks.equal(INVALID_PARAM_VALUE, StatusSignalJNI.JNI_WaitForAll("", new StatusSignalJNI[] {s, null}, 0.0),
        "WaitForAll with a null element");
    checks.equal(INVALID_PARAM_VALUE,
        StatusSignalJNI.JNI_SetUpdateFrequencyForAll(new StatusSignalJNI[] {signal(null, 0, 1781)}, 50.0, 0.1),
        "SetUpdateFrequencyForAll with a null bus name");
    // Long arrays hold one element reference at a time (the JVM's checks report more).
    StatusSignalJNI[] many = new StatusSignalJNI[300];
    for (int i = 0; i < many.length; ++i) {
      many[i] = signal("", 0x1001, 1781);
      many[i].statusCode = 12345;
    }
    int manyStatus = StatusSignalJNI.JNI_WaitForAll("", many, 0.0);
    checks.expect(java.util.Arrays.stream(many).allMatch(x -> x.statusCode != 12345),
        "WaitForAll writes the status of every element");
    // No device answers for them, whether or not the library finds the bus: none reads OK.
    checks.expect(java.util.Arrays.stream(many).allMatch(x -> x.statusCode < 0),
        "WaitForAll of signals nothing sends: every element's own status is an error (answer " + manyStatus + ", first "
            + many[0].statusCode + ")");
    StatusSignalJNI.JNI_SetUpdateFrequencyForAll(many, 50.0, 0.0);
    StatusSignalJNI noBus = signal(null, 0, 1781);
    noBus.value = 3.0;
    checks.equal(INVALID_PARAM_VALUE, noBus.JNI_RefreshSignal(0.0), "RefreshSignal with a null bus name");
    checks.equal(3.0, noBus.value, "nothing written without a bus name");
    checks.equal(0.0, noBus.JNI_GetAppliedUpdateFrequency(), "GetAppliedUpdateFrequency with a null bus name");
  }

  private static void configs(Checks checks) {
    checks.equal("1877,f_0.5\n", ConfigJNI.Serializedouble(1877, 0.5), "Serializedouble");
    checks.equal("1000,s_-5\n", ConfigJNI.Serializeint(1000, -5), "Serializeint");
    checks.equal("1001,b_1\n", ConfigJNI.Serializeboolean(1001, true), "Serializeboolean");
    checks.equal(-5, ConfigJNI.Deserializeint(1000, "1000,s_-5\n"), "Deserializeint -5");
    checks.equal(1.0, ConfigJNI.Deserializedouble(1000, "1000,s_1065353216\n"), "Deserializedouble of the bits of 1.0");
    checks.equal(true, ConfigJNI.Deserializeboolean(7, "7,s_2\n"), "Deserializeboolean");
    // A failed read gives zero, never what happened to be in memory.
    checks.equal(0, ConfigJNI.Deserializeint(99, "1000,s_-5\n"), "Deserializeint of an absent number");
    checks.equal(0.0, ConfigJNI.Deserializedouble(1000, "garbage"), "Deserializedouble of bad text");
    checks.equal(false, ConfigJNI.Deserializeboolean(1000, ""), "Deserializeboolean of empty text");
    checks.equal(0, ConfigJNI.Deserializeint(1000, null), "Deserializeint of null text");
    int hash = HardwareJNI.getDeviceHash(1, "ferrik q", "");
    checks.expect(hash != 0, "device hash of FerrikQ 1");
    checks.equal(hash, HardwareJNI.getDeviceHash(1, "ferrik q", "another bus"), "the bus does not enter the hash");
    checks.equal(0, HardwareJNI.getDeviceHash(1, "no such model", ""), "an unknown model hashes to 0");
    checks.equal(0, HardwareJNI.getDeviceHash(1, null, ""), "a null model hashes to 0");
    checks.equal(0, ControlConfigJNI.JNI_RequestConfigApply("", hash, "not config text", false, 0.1),
        "RequestConfigApply with apply false sends nothing");
    checks.equal(INVALID_PARAM_VALUE, ControlConfigJNI.JNI_RequestConfigApply(null, hash, "", true, 0.1),
        "RequestConfigApply with a null bus name");
    ConfigJNI c = new ConfigJNI();
    c.serializedString = "";
    checks.equal(0, c.SetConfigs("", hash, false, false, 0.1), "SetConfigs of empty text sends nothing");
    c.serializedString = null;
    checks.equal(INVALID_PARAM_VALUE, c.SetConfigs("", hash, false, false, 0.1), "SetConfigs of a null text");
    c.serializedString = "old";
    checks.expect(c.GetConfigs("", hash, 0.0) < 0, "GetConfigs with a time-out of 0 fails");
    checks.equal("old", c.serializedString, "GetConfigs without an answer keeps the text");
    checks.equal(INVALID_PARAM_VALUE, c.GetConfigs(null, hash, 0.1), "GetConfigs with a null bus name");
    checks.equal("old", c.serializedString, "GetConfigs with a null bus name keeps the text");
  }

  /**
   * A device number the bus cannot address gives hash 0, which addresses no device: every call
   * with it answers InvalidParamValue and sends nothing, as the C++ device classes answer.
   */
  private static void refusedNumbers(Checks checks) {
    for (int number : new int[] {64, -1, 100}) {
      int hash = HardwareJNI.getDeviceHash(number, "ferrik q", "");
      String what = "number " + number;
      checks.equal(0, hash, what + ": hash");
      checks.equal(INVALID_PARAM_VALUE,
          ControlJNI.JNI_RequestControlDutyCycleOut("", hash, true, false, false, false, false, false, false, 100.0,
              0.5),
          what + ": DutyCycleOut");
      checks.equal(INVALID_PARAM_VALUE, ControlJNI.JNI_RequestControlEmpty("", hash, 0.0), what + ": Empty");
      checks.equal(INVALID_PARAM_VALUE, StatusSignalJNI.JNI_ResetUpdateFrequencies("", hash, 0.1),
          what + ": ResetUpdateFrequencies");
      checks.equal(INVALID_PARAM_VALUE, StatusSignalJNI.JNI_OptimizeUpdateFrequencies("", hash, 4.0, 0.1),
          what + ": OptimizeUpdateFrequencies");
      StatusSignalJNI voltage = signal("", hash, 1781);
      checks.equal(INVALID_PARAM_VALUE, voltage.JNI_SetUpdateFrequency(50.0, 0.1), what + ": SetUpdateFrequency");
      checks.equal(INVALID_PARAM_VALUE, voltage.JNI_RefreshSignal(0.0), what + ": RefreshSignal");
      checks.equal(INVALID_PARAM_VALUE, voltage.JNI_WaitForSignal(0.05), what + ": WaitForSignal");
      checks.equal(INVALID_PARAM_VALUE, StatusSignalJNI.JNI_WaitForAll("", new StatusSignalJNI[] {voltage}, 0.05),
          what + ": WaitForAll");
      checks.equal(INVALID_PARAM_VALUE, ControlConfigJNI.JNI_RequestConfigApply("", hash, "1000,s_5\n", true, 0.1),
          what + ": RequestConfigApply");
      ConfigJNI c = new ConfigJNI();
      c.serializedString = "1000,s_5\n";
      checks.equal(INVALID_PARAM_VALUE, c.SetConfigs("", hash, false, false, 0.1), what + ": SetConfigs");
      c.serializedString = "";
      checks.equal(INVALID_PARAM_VALUE, c.SetConfigs("", hash, false, false, 0.1), what + ": SetConfigs of nothing");
      checks.equal(INVALID_PARAM_VALUE, c.GetConfigs("", hash, 0.1), what + ": GetConfigs");
      OrchestraJNI o = new OrchestraJNI();
      checks.equal(0, o.JNI_Create(), what + ": orchestra");
      checks.equal(INVALID_PARAM_VALUE, o.JNI_AddDevice("", hash), what + ": orchestra AddDevice");
      checks.equal(INVALID_PARAM_VALUE, o.JNI_AddDeviceWithTrack("", hash, 1), what + ": orchestra AddDeviceWithTrack");
      checks.equal(0, o.JNI_Close(), what + ": orchestra closed");
    }
  }

  private static void logger(Checks checks) {
    checks.equal(-125, SignalLoggerJNI.JNI_EnableAutoLogging(true), "automatic logging is not supported");
    checks.equal(-10029, SignalLoggerJNI.JNI_SetLoggerPath("/nonexistent/kyvo/logs"), "a missing directory");
    checks.equal(-10031, SignalLoggerJNI.JNI_WriteInteger("i", 1, "", 0.0), "write while stopped");
    checks.equal(-10031, SignalLoggerJNI.JNI_WriteStringArray("sa", new String[] {"a"}, 0.0),
        "string array while stopped");
    checks.equal(-10031, SignalLoggerJNI.JNI_AddSchema("s", 1, new byte[] {1}), "schema while stopped");
    checks.equal(false, SignalLoggerJNI.JNI_HasSchema("s", 1), "no schema while stopped");
    checks.equal(INVALID_PARAM_VALUE, SignalLoggerJNI.JNI_SetLoggerPath(null), "a null directory");
  }

  private static void replay(Checks checks) {
    checks.equal(NOT_SUPPORTED, YarlReplayJNI.JNI_LoadFile("x.yarl"), "LoadFile");
    checks.equal(false, YarlReplayJNI.JNI_IsFileLoaded(), "IsFileLoaded");
    checks.equal(NOT_SUPPORTED, YarlReplayJNI.JNI_Play(), "Play");
    checks.equal(NOT_SUPPORTED, YarlReplayJNI.JNI_Pause(), "Pause");
    checks.equal(NOT_SUPPORTED, YarlReplayJNI.JNI_Stop(), "Stop");
    checks.equal(NOT_SUPPORTED, YarlReplayJNI.JNI_StepTiming(0.02), "StepTiming");
    checks.equal(true, YarlReplayJNI.JNI_IsPlaying(70.0), "IsPlaying");
    checks.equal(true, YarlReplayJNI.JNI_IsFinished(), "IsFinished");
    YarlReplayJNI.JNI_SetSpeed(2.0);
    YarlReplayJNI.JNI_CloseFile();
    YarlReplayJNI r = new YarlReplayJNI();
    r.units = "old";
    checks.equal(NOT_SUPPORTED, r.JNI_GetDouble("x"), "GetDouble");
    checks.equal(NOT_SUPPORTED, r.JNI_GetStringArray("x"), "GetStringArray");
    checks.equal(NOT_SUPPORTED, r.JNI_GetSchemaValue("x", 1), "GetSchemaValue");
    checks.equal("old", r.units, "nothing written");
  }

  private static void orchestra(Checks checks) {
    OrchestraJNI o = new OrchestraJNI();
    checks.equal(0, o.JNI_Create(), "Create");
    checks.expect(o.id > 0, "an instance id: " + o.id);
    checks.equal(INVALID_PARAM_VALUE, o.JNI_AddDevice(null, 1), "AddDevice with a null bus name");
    checks.equal(INVALID_PARAM_VALUE, o.JNI_LoadMusic(null), "LoadMusic with a null path");
    checks.equal(0, o.JNI_Close(), "Close");
    checks.equal(0, o.id, "id after Close");
    checks.equal(-1904, o.JNI_Play(), "Play after Close");
    checks.equal(false, o.JNI_IsPlaying(), "IsPlaying after Close");
    checks.equal(0.0, o.JNI_GetCurrentTime(), "GetCurrentTime after Close");
  }
}
