package com.kyvo.vireon6.test;

import com.kyvo.vireon6.swerve.jni.SwerveJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.lang.management.ManagementFactory;
import java.lang.management.ThreadMXBean;
import java.util.concurrent.atomic.AtomicLong;

/**
 * A Java robot program that mistypes one device number: module 1's drive motor, then the IMU,
 * numbered 64. The drivetrain is made all the same; its odometry loop at 100 Hz, driving
 * field-centric at 1 m/s for at least 1.5 s and until it has made its first passes (a loaded
 * machine delays them, up to a limit far beyond any load), makes at most one pass a period and
 * takes no more CPU time a period than the same drivetrain with good numbers takes a pass. What the library reports (once at construction, once
 * from the loop) goes to standard error, which check_swerve_refused.cmake counts.
 *
 * <p>Usage: SwerveRefusedCheck &lt;simulation tools library&gt; &lt;simulation device library&gt;
 */
public final class SwerveRefusedCheck {
  private static final int IMU_ID = 30;
  private static final double HZ = 100.0;
  private static final double SECONDS = 1.5;
  /** The passes each run waits for: what "the loop runs" checks. */
  private static final long PASSES = 11;
  /** How long a run waits for them at most: only a loop that never runs takes that long. */
  private static final double LIMIT_SECONDS = 60.0;

  /** What one run of the loop measured. */
  private static final class Run {
    long passes;
    double seconds;
    double cpuSeconds;
  }

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    System.load(args[1]);
    UnmanagedJNI.JNI_SetVireonDiagnosticsStartTime(-1.0);
    Checks checks = new Checks();
    SwerveCheck.createStandIns(checks);
    SwerveJNI swerve = new SwerveJNI(4);
    Run good = run(swerve, 2, IMU_ID, checks);
    checks.expect(good.passes >= PASSES, "the good drivetrain runs: " + good.passes + " passes");
    for (int[] ids : new int[][] {{64, IMU_ID}, {2, 64}}) {
      String what = ids[0] == 64 ? "drive motor 64" : "IMU 64";
      Run refused = run(swerve, ids[0], ids[1], checks);
      System.out.printf("%s: %d passes in %.3f s, loop CPU %.3f s (good drivetrain: %d passes, %.3f s)%n", what,
          refused.passes, refused.seconds, refused.cpuSeconds, good.passes, good.cpuSeconds);
      checks.expect(refused.passes >= PASSES, what + ": the loop runs");
      checks.expect(refused.passes <= refused.seconds * HZ * 1.1 + 2,
          what + ": at most one pass a period, " + refused.passes + " in " + refused.seconds + " s");
      // Half again the good loop's CPU time a pass, over a pass every period (a loaded machine
      // makes the good loop's waits time out and its passes fewer), and 50 ms for the clock's grain.
      double bound = 1.5 * good.cpuSeconds / good.passes * refused.seconds * HZ + 0.05;
      checks.expect(refused.cpuSeconds <= bound,
          what + ": loop CPU " + refused.cpuSeconds + " s, at most " + bound + " s");
    }
    checks.finish("SwerveRefusedCheck");
  }

  /** The four-module drivetrain with module 1's drive motor `drive` and IMU `imu`, run and measured. */
  private static Run run(SwerveJNI swerve, int drive, int imu, Checks checks) throws InterruptedException {
    long constants = swerve.JNI_CreateDrivetrainConstants("", imu);
    long modules = swerve.JNI_CreateModuleConstantsArr(4);
    double[][] at = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
    for (int i = 0; i < 4; ++i) {
      swerve.JNI_SetModuleConstants(modules, i, 11 + i, i == 1 ? drive : 1 + i, 21 + i, 0, at[i][0], at[i][1], false,
          false, false, 6.75, 0, 0, 0.05, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 0, 0);
    }
    int id = swerve.JNI_CreateDrivetrainWithFreq(constants, modules, 4, HZ);
    swerve.JNI_DestroyConstants(constants);
    swerve.JNI_DestroyConstants(modules);
    checks.expect(id > 0, "drivetrain created with drive motor " + drive + " and IMU " + imu);
    Run run = new Run();
    if (id <= 0) return run;
    swerve.JNI_SetControl_FieldCentric(id, 0, 1, true, 0, 1.0, 0, 0, 0, 0, 0, 0);
    ThreadMXBean threads = ManagementFactory.getThreadMXBean();
    AtomicLong passes = new AtomicLong();
    AtomicLong firstCpu = new AtomicLong();
    AtomicLong lastCpu = new AtomicLong();
    long telemetry = swerve.JNI_RegisterTelemetry(id, () -> {
      long cpu = threads.getCurrentThreadCpuTime();
      if (passes.getAndIncrement() == 0) firstCpu.set(cpu);
      lastCpu.set(cpu);
    });
    long start = System.nanoTime();
    swerve.JNI_Odom_Start(id);
    // The bounds above are taken against the time the loop actually ran, so a run that waits
    // longer for its passes only loosens them.
    while (System.nanoTime() - start < (long) (SECONDS * 1e9)
        || (passes.get() < PASSES && System.nanoTime() - start < (long) (LIMIT_SECONDS * 1e9))) {
      UnmanagedJNI.JNI_FeedEnable(100);
      Thread.sleep(10);
    }
    swerve.JNI_Odom_Stop(id);
    run.seconds = (System.nanoTime() - start) / 1e9;
    run.passes = passes.get();
    run.cpuSeconds = (lastCpu.get() - firstCpu.get()) / 1e9;
    swerve.JNI_DestroyDrivetrain(id);
    swerve.JNI_DestroyTelemetry(telemetry);
    return run;
  }
}
