package com.kyvo.vireon6.test;

import com.kyvo.vireon6.jni.PlatformJNI;
import com.kyvo.vireon6.swerve.jni.SwerveJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.util.concurrent.atomic.AtomicInteger;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.BooleanSupplier;

/**
 * A Java robot program drives a swerve drivetrain through the natives of the simulation build:
 * four stand-in modules and an IMU; a drivetrain created from native constant blocks; a
 * control callback and a telemetry callback called from the odometry thread, which attaches
 * itself and is detached when it ends; state and pose samples read back; short and long Java
 * arrays; a callback that throws.
 *
 * <p>Usage: SwerveCheck &lt;simulation tools library&gt; &lt;simulation device library&gt;
 */
public final class SwerveCheck {
  private static final int FERRIK_Q = 4;
  private static final int ROTALIS = 5;
  private static final int OSTREL2 = 6;
  private static final int IMU_ID = 30;

  public static void main(String[] args) throws Exception {
    System.load(args[0]);
    System.load(args[1]);
    UnmanagedJNI.JNI_SetVireonDiagnosticsStartTime(-1.0);
    Checks checks = new Checks();
    createStandIns(checks);
    SwerveJNI swerve = new SwerveJNI(4);
    int id = create(swerve, checks);
    checks.expect(id > 0, "drivetrain created: " + id);
    checks.expect(swerve.JNI_GetOdometryFrequency(id) > 0, "odometry rate");
    checks.expect(swerve.JNI_SamplePoseAt(id, 1.0) == null, "no pose history before the loop ran");
    checks.equal(0, swerve.JNI_CreateDrivetrainWithStddev(0, new double[2], new double[3], 0, 4, 0),
        "standard deviations of length 2 create nothing");

    AtomicInteger controls = new AtomicInteger();
    AtomicInteger telemetry = new AtomicInteger();
    AtomicReference<Thread> loopThread = new AtomicReference<>();
    double[] seen = new double[2];
    long control = swerve.JNI_SetControl(id, () -> {
      loopThread.set(Thread.currentThread());
      seen[0] = swerve.controlParams.updatePeriod;
      controls.incrementAndGet();
      return 0;
    });
    long telemetryContext = swerve.JNI_RegisterTelemetry(id, () -> {
      seen[1] = swerve.driveState.SuccessfulDaqs;
      telemetry.incrementAndGet();
    });
    checks.expect(control != 0 && telemetryContext != 0, "callback contexts");
    swerve.JNI_Odom_Start(id);
    checks.expect(waitFor(() -> telemetry.get() >= 10 && swerve.JNI_IsOdometryValid(id)), "callbacks ran");
    Thread loop = loopThread.get();
    checks.expect(loop != null && loop != Thread.currentThread(), "control callback on the odometry thread");
    checks.expect(seen[0] > 0, "control parameters written: period " + seen[0]);
    checks.expect(seen[1] > 0, "drive state written before telemetry: " + seen[1]);

    swerve.JNI_GetState(id);
    SwerveJNI.DriveState state = swerve.driveState;
    checks.expect(state.SuccessfulDaqs >= 3, "state read: " + state.SuccessfulDaqs + " acquisitions");
    checks.expect(state.Timestamp > 0, "state timestamp");
    double[] pose = swerve.JNI_SamplePoseAt(id, state.Timestamp);
    checks.expect(pose != null && pose.length == 3, "pose sampled at the last pass");
    swerve.JNI_ResetPose(id, 1.0, 2.0, 0.0);
    swerve.JNI_GetState(id);
    checks.expect(Math.abs(swerve.driveState.PoseX - 1.0) < 0.05, "reset pose read back: " + swerve.driveState.PoseX);

    // Requests and module calls.
    checks.equal(0, swerve.JNI_Request_Apply_PointWheelsAt(id, 0, 1, 0.5), "apply once");
    swerve.JNI_SetControl_Idle(id);
    checks.equal(-1002, swerve.JNI_Request_Apply_Idle(id + 1000), "unknown id");
    swerve.JNI_Request_Apply_PointWheelsAt(id, 0, 1, 0.5);
    swerve.JNI_Module_GetTargetState(id, 2);
    checks.expect(Math.abs(swerve.moduleState.angle - 0.5) < 1e-9, "module target read: " + swerve.moduleState.angle);
    swerve.moduleApplyParams.state.angle = -0.25;
    swerve.moduleApplyParams.steerRequest = 1;
    swerve.JNI_Module_Apply(id, 1);
    swerve.JNI_Module_GetTargetState(id, 1);
    checks.expect(Math.abs(swerve.moduleState.angle + 0.25) < 1e-9, "module apply from Java");
    swerve.JNI_Module_GetPosition(id, -1, true);
    checks.equal(0.0, swerve.modulePosition.distance, "negative index addresses no module");
    checks.equal(0, swerve.JNI_Request_Apply_ApplyFieldSpeeds(id, new double[] {1, 2, 3, 4}, null, 0, 1, true,
        0.5, 0, 0, 0, 0, 1), "field speeds with one feedforward array");
    // A value that is not a number moves nothing and is refused.
    checks.equal(-1002, swerve.JNI_Request_Apply_ApplyRobotSpeeds(id, null, null, 0, 1, true, Double.NaN, 0, 0, 0, 0),
        "robot speeds not a number");
    swerve.JNI_Module_GetTargetState(id, 0);
    checks.expect(swerve.moduleState.speed == 0.0, "robot speeds not a number: the drive stops");
    // Codes outside their enumerations are refused; a direction that is not a number is not kept.
    checks.equal(-1002, swerve.JNI_Request_Apply_FieldCentric(id, 7, 1, true, 0, 1, 0, 0, 0, 0, 0, 0),
        "drive request type 7");
    checks.equal(-1002, swerve.JNI_Request_Apply_RobotCentric(id, 0, -3, true, 1, 0, 0, 0, 0, 0, 0),
        "steer request type -3");
    checks.equal(-1002, swerve.JNI_Request_Apply_ApplyFieldSpeeds(id, null, null, 0, 1, true, 1, 0, 0, 0, 0, 42),
        "forward perspective 42");
    swerve.JNI_SetControl_FieldCentric(id, 7, 1, true, 0, 1, 0, 0, 0, 0, 0, 0);
    swerve.JNI_SetOperatorPerspectiveForward(id, 0.5);
    swerve.JNI_SetOperatorPerspectiveForward(id, Double.NaN);
    checks.equal(0.5, swerve.JNI_GetOperatorForwardDirection(id), "a direction not a number leaves it");

    // Java arrays shorter and longer than the module count.
    swerve.driveState.resize(2);
    swerve.JNI_GetState(id);
    checks.expect(swerve.driveState.SuccessfulDaqs > 0, "state read into short arrays");
    swerve.driveState.resize(6);
    int before = telemetry.get();
    checks.expect(waitFor(() -> telemetry.get() > before + 3), "telemetry into long arrays");
    swerve.JNI_GetState(id);
    checks.equal(0.0, swerve.driveState.ModuleStates[5].speed, "element beyond the modules untouched");
    swerve.driveState.resize(4);

    // Standard deviations of the wrong length change nothing and do not fail.
    swerve.JNI_SetVisionMeasurementStdDevs(id, new double[2]);
    swerve.JNI_SetStateStdDevs(id, new double[] {0.2, 0.2, 0.2});

    // A callback that throws: the exception is cleared, the loop goes on.
    AtomicInteger thrown = new AtomicInteger();
    long throwing = swerve.JNI_SetControl(id, () -> {
      thrown.incrementAndGet();
      throw new IllegalStateException("thrown by the Java control callback");
    });
    swerve.JNI_DestroyControl(control);
    int afterThrow = telemetry.get();
    checks.expect(waitFor(() -> thrown.get() > 5 && telemetry.get() > afterThrow + 5), "loop survives the exception");

    swerve.JNI_Odom_Stop(id);
    checks.expect(waitFor(() -> loop == null || !loop.isAlive()), "odometry thread detached when it ended");
    swerve.JNI_DestroyDrivetrain(id);
    swerve.JNI_DestroyControl(throwing);
    swerve.JNI_DestroyTelemetry(telemetryContext);
    checks.equal(0.0, swerve.JNI_GetOdometryFrequency(id), "destroyed");
    swerve.JNI_GetState(id);
    checks.equal(0, swerve.driveState.SuccessfulDaqs, "unknown id reads zeros");
    checks.equal(0.0, swerve.driveState.ModulePositions[3].distance, "unknown id reads zeros in the arrays");
    checks.finish("SwerveCheck");
  }

  /** The stand-in IMU and the motor controllers and encoders of four modules. */
  static void createStandIns(Checks checks) {
    checks.equal(0, PlatformJNI.JNI_SimCreate(OSTREL2, IMU_ID), "stand-in IMU created");
    for (int i = 0; i < 4; ++i) {
      PlatformJNI.JNI_SimCreate(FERRIK_Q, 1 + i);
      PlatformJNI.JNI_SimCreate(FERRIK_Q, 11 + i);
      PlatformJNI.JNI_SimCreate(ROTALIS, 21 + i);
    }
  }

  /** A four-module drivetrain on the stand-ins, made from native constant blocks. */
  static int create(SwerveJNI swerve, Checks checks) {
    long constants = swerve.JNI_CreateDrivetrainConstants("", IMU_ID);
    long modules = swerve.JNI_CreateModuleConstantsArr(4);
    checks.expect(constants != 0 && modules != 0, "constant blocks");
    checks.equal(0L, swerve.JNI_CreateModuleConstantsArr(-1), "negative count");
    double[][] at = {{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
    for (int i = 0; i < 4; ++i) {
      swerve.JNI_SetModuleConstants(modules, i, 11 + i, 1 + i, 21 + i, 0, at[i][0], at[i][1], false, false, false,
          6.75, 0, 0, 0.05, 0, 0, 0, 4.0, 0, 0, 0, 0, 0, 0, 0);
    }
    int id = swerve.JNI_CreateDrivetrainWithStddev(constants, new double[] {0.1, 0.1, 0.1},
        new double[] {0.9, 0.9, 0.9}, modules, 4, 100);
    swerve.JNI_DestroyConstants(constants);
    swerve.JNI_DestroyConstants(modules);
    return id;
  }

  /**
   * Waits for a condition for up to a minute (far beyond what a loaded machine takes: only a
   * condition that never comes runs into it), feeding enable meanwhile.
   */
  static boolean waitFor(BooleanSupplier condition) throws InterruptedException {
    long deadline = System.nanoTime() + 60_000_000_000L;
    while (System.nanoTime() < deadline) {
      UnmanagedJNI.JNI_FeedEnable(100);
      if (condition.getAsBoolean()) return true;
      Thread.sleep(10);
    }
    return condition.getAsBoolean();
  }
}
