package com.kyvo.vireon6.test;

import com.kyvo.vireon6.controls.jni.ControlJNI;
import com.kyvo.vireon6.jni.CANBusJNI;
import com.kyvo.vireon6.jni.PlatformJNI;
import com.kyvo.vireon6.jni.UtilsJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;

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
}
