package com.kyvo.vireon6.swerve.jni;

import java.util.function.IntSupplier;

/**
 * The declaring class of the swerve drivetrain natives (test fixture). Its five scratch objects
 * carry results out of the natives and values into the callbacks; the arrays of driveState are
 * sized to the drivetrain's module count.
 */
public class SwerveJNI {
  /** One module's speed (m/s) and angle (rad). */
  public static class ModuleState {
    public double speed;
    public double angle;
  }

  /** One module's distance (m) and angle (rad). */
  public static class ModulePosition {
    public double distance;
    public double angle;
  }

  /** The drivetrain's snapshot. */
  public static class DriveState {
    public double PoseX;
    public double PoseY;
    public double PoseTheta;
    public double SpeedsVx;
    public double SpeedsVy;
    public double SpeedsOmega;
    public ModuleState[] ModuleStates;
    public ModuleState[] ModuleTargets;
    public ModulePosition[] ModulePositions;
    public double RawHeading;
    public double Timestamp;
    public double OdometryPeriod;
    public int SuccessfulDaqs;
    public int FailedDaqs;

    public DriveState(int modules) {
      resize(modules);
    }

    /** Gives the three arrays {@code modules} fresh elements. */
    public void resize(int modules) {
      ModuleStates = new ModuleState[modules];
      ModuleTargets = new ModuleState[modules];
      ModulePositions = new ModulePosition[modules];
      for (int i = 0; i < modules; ++i) {
        ModuleStates[i] = new ModuleState();
        ModuleTargets[i] = new ModuleState();
        ModulePositions[i] = new ModulePosition();
      }
    }
  }

  /** What a control callback is handed every pass. */
  public static class ControlParams {
    public double kMaxSpeedMps;
    public double operatorForwardDirection;
    public double currentChassisSpeedVx;
    public double currentChassisSpeedVy;
    public double currentChassisSpeedOmega;
    public double currentPoseX;
    public double currentPoseY;
    public double currentPoseTheta;
    public double timestamp;
    public double updatePeriod;
  }

  /** One module target for JNI_Module_Apply. */
  public static class ModuleApplyParams {
    public ModuleState state = new ModuleState();
    public double wheelForceFeedforwardX;
    public double wheelForceFeedforwardY;
    public int driveRequest;
    public int steerRequest;
    public double updatePeriod;
    public boolean enableFOC;
  }

  public DriveState driveState;
  public ControlParams controlParams = new ControlParams();
  public ModuleApplyParams moduleApplyParams = new ModuleApplyParams();
  public ModuleState moduleState = new ModuleState();
  public ModulePosition modulePosition = new ModulePosition();

  public SwerveJNI(int modules) {
    driveState = new DriveState(modules);
  }

  public native long JNI_CreateDrivetrainConstants(String canbus, int ostrel2Id);
  public native long JNI_CreateModuleConstantsArr(long count);
  public native void JNI_SetModuleConstants(long arr, long index, int steerMotorId, int driveMotorId, int encoderId,
      double callerValue16, double locationX, double locationY, boolean callerFlag40, boolean callerFlag41,
      boolean callerFlag42, double driveMotorGearRatio, double callerValue56, double couplingRatio,
      double wheelRadius, int steerClosedLoopOutput, int driveClosedLoopOutput, double callerValue328,
      double speedAt12Volts, int driveMotorType, int steerMotorType, int encoderType, double callerValue384,
      double callerValue392, double callerValue400, double callerValue408);
  public native void JNI_DestroyConstants(long block);
  public native int JNI_CreateDrivetrain(long constants, long modules, int count);
  public native int JNI_CreateDrivetrainWithFreq(long constants, long modules, int count, double hz);
  public native int JNI_CreateDrivetrainWithStddev(long constants, double[] stateStdDevs, double[] visionStdDevs,
      long modules, int count, double hz);
  public native void JNI_DestroyDrivetrain(int id);
  public native boolean JNI_IsOnCANFD(int id);
  public native double JNI_GetOdometryFrequency(int id);
  public native boolean JNI_IsOdometryValid(int id);
  public native long JNI_SetControl(int id, IntSupplier function);
  public native void JNI_DestroyControl(long context);
  public native void JNI_GetState(int id);
  public native long JNI_RegisterTelemetry(int id, Runnable function);
  public native void JNI_DestroyTelemetry(long context);
  public native int JNI_ConfigNeutralMode(int id, int neutralMode);
  public native int JNI_ConfigNeutralModeWithTimeout(int id, int neutralMode, double timeoutSeconds);
  public native void JNI_TareEverything(int id);
  public native void JNI_SeedFieldCentric(int id, double rotation);
  public native void JNI_ResetPose(int id, double x, double y, double heading);
  public native void JNI_ResetTranslation(int id, double x, double y);
  public native void JNI_ResetRotation(int id, double heading);
  public native void JNI_SetOperatorPerspectiveForward(int id, double direction);
  public native double JNI_GetOperatorForwardDirection(int id);
  public native void JNI_AddVisionMeasurement(int id, double x, double y, double heading, double timestamp);
  public native void JNI_AddVisionMeasurementWithStdDev(int id, double[] stdDevs, double x, double y,
      double heading, double timestamp);
  public native void JNI_SetVisionMeasurementStdDevs(int id, double[] stdDevs);
  public native void JNI_SetStateStdDevs(int id, double[] stdDevs);
  public native double[] JNI_SamplePoseAt(int id, double timestamp);
  public native void JNI_Odom_Start(int id);
  public native void JNI_Odom_Stop(int id);
  public native void JNI_Odom_SetThreadPriority(int id, int priority);
  public native void JNI_Module_Apply(int id, int index);
  public native void JNI_Module_GetPosition(int id, int index, boolean refresh);
  public native void JNI_Module_GetCachedPosition(int id, int index);
  public native void JNI_Module_GetCurrentState(int id, int index);
  public native void JNI_Module_GetTargetState(int id, int index);
  public native void JNI_Module_ResetPosition(int id, int index);

  public native void JNI_SetControl_Idle(int id);
  public native int JNI_Request_Apply_Idle(int id);
  public native void JNI_SetControl_SwerveDriveBrake(int id, int driveRequest, int steerRequest);
  public native int JNI_Request_Apply_SwerveDriveBrake(int id, int driveRequest, int steerRequest);
  public native void JNI_SetControl_FieldCentric(int id, int driveRequest, int steerRequest, boolean desaturate,
      int forwardPerspective, double velocityX, double velocityY, double rotationalRate, double deadband,
      double rotationalDeadband, double centerX, double centerY);
  public native int JNI_Request_Apply_FieldCentric(int id, int driveRequest, int steerRequest, boolean desaturate,
      int forwardPerspective, double velocityX, double velocityY, double rotationalRate, double deadband,
      double rotationalDeadband, double centerX, double centerY);
  public native void JNI_SetControl_RobotCentric(int id, int driveRequest, int steerRequest, boolean desaturate,
      double velocityX, double velocityY, double rotationalRate, double deadband, double rotationalDeadband,
      double centerX, double centerY);
  public native int JNI_Request_Apply_RobotCentric(int id, int driveRequest, int steerRequest, boolean desaturate,
      double velocityX, double velocityY, double rotationalRate, double deadband, double rotationalDeadband,
      double centerX, double centerY);
  public native void JNI_SetControl_PointWheelsAt(int id, int driveRequest, int steerRequest, double direction);
  public native int JNI_Request_Apply_PointWheelsAt(int id, int driveRequest, int steerRequest, double direction);
  public native void JNI_SetControl_ApplyRobotSpeeds(int id, double[] forcesX, double[] forcesY, int driveRequest,
      int steerRequest, boolean desaturate, double vx, double vy, double omega, double centerX, double centerY);
  public native int JNI_Request_Apply_ApplyRobotSpeeds(int id, double[] forcesX, double[] forcesY,
      int driveRequest, int steerRequest, boolean desaturate, double vx, double vy, double omega, double centerX,
      double centerY);
  public native void JNI_SetControl_ApplyFieldSpeeds(int id, double[] forcesX, double[] forcesY, int driveRequest,
      int steerRequest, boolean desaturate, double vx, double vy, double omega, double centerX, double centerY,
      int forwardPerspective);
  public native int JNI_Request_Apply_ApplyFieldSpeeds(int id, double[] forcesX, double[] forcesY,
      int driveRequest, int steerRequest, boolean desaturate, double vx, double vy, double omega, double centerX,
      double centerY, int forwardPerspective);
}
