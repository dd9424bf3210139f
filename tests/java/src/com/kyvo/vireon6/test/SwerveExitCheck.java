package com.kyvo.vireon6.test;

import com.kyvo.vireon6.swerve.jni.SwerveJNI;
import com.kyvo.vireon6.unmanaged.jni.UnmanagedJNI;
import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * A Java robot program ends while a swerve drivetrain's odometry runs with Java control and
 * telemetry callbacks: each way of ending runs in a child JVM of its own and, once its callbacks
 * run, must end promptly (within a time-out) with its own exit status.
 *
 * <ul>
 *   <li>return: main returns, the drivetrain left running;
 *   <li>exit: System.exit(3), the drivetrain left running;
 *   <li>signal: the parent sends SIGTERM (status 128 + 15);
 *   <li>exit-in-callback: the telemetry callback itself calls System.exit(4);
 *   <li>tidy: the program stops and destroys its drivetrain and callbacks, then main returns.
 * </ul>
 *
 * <p>Usage: SwerveExitCheck &lt;simulation tools library&gt; &lt;simulation device library&gt;
 * [way] (a way given: run as that child)
 */
public final class SwerveExitCheck {
  /** From the start to the callbacks running, in every child at once: far beyond any load. */
  private static final long READY_BOUND_SECONDS = 120;
  /** From there to every child's end. */
  private static final long EXIT_BOUND_SECONDS = 30;

  private record Way(String name, int expectedStatus) {}

  private static final Way[] WAYS = {
    new Way("return", 0),
    new Way("exit", 3),
    new Way("signal", 128 + 15),
    new Way("exit-in-callback", 4),
    new Way("tidy", 0),
  };

  public static void main(String[] args) throws Exception {
    if (args.length > 2) {
      child(args[0], args[1], args[2]);
    } else {
      parent(args[0], args[1]);
    }
  }

  // --- Parent: one child JVM per way, all at once ----------------------------------------------

  private static final class Child {
    final Way way;
    final Process process;
    final StringBuilder output = new StringBuilder();
    final CountDownLatch ready = new CountDownLatch(1);
    final Thread reader;

    Child(Way way, List<String> command) throws IOException {
      this.way = way;
      process = new ProcessBuilder(command).redirectErrorStream(true).start();
      reader = new Thread(() -> {
        try (BufferedReader in = new BufferedReader(
                 new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8))) {
          for (String line; (line = in.readLine()) != null; ) {
            synchronized (output) {
              output.append(line).append('\n');
            }
            if (line.equals("ready")) ready.countDown();
          }
        } catch (IOException e) {
          synchronized (output) {
            output.append("reading failed: ").append(e).append('\n');
          }
        }
      });
      reader.start();
    }

    String output() {
      synchronized (output) {
        return output.toString();
      }
    }
  }

  private static void parent(String toolsLibrary, String deviceLibrary) throws Exception {
    String java = System.getProperty("java.home") + "/bin/java";
    List<Child> children = new ArrayList<>();
    for (Way way : WAYS) {
      children.add(new Child(way, List.of(java, "-Xcheck:jni", "-XX:TieredStopAtLevel=1", "-cp",
          System.getProperty("java.class.path"), SwerveExitCheck.class.getName(), toolsLibrary, deviceLibrary,
          way.name())));
    }
    // The children start at the same time, which a loaded machine makes slow: each is waited
    // for until its callbacks run (or it ended before), and only then is its end bounded.
    long readyBy = System.nanoTime() + TimeUnit.SECONDS.toNanos(READY_BOUND_SECONDS);
    for (Child child : children) {
      while (!child.ready.await(100, TimeUnit.MILLISECONDS) && child.process.isAlive()
          && System.nanoTime() < readyBy) {
      }
      if (child.way.name().equals("signal")) {
        // SIGTERM once the callbacks run; a child that ended before is judged below.
        child.process.toHandle().destroy();
      }
    }
    // One bound for all from there: the children end at the same time.
    long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(EXIT_BOUND_SECONDS);
    Checks checks = new Checks();
    for (Child child : children) {
      boolean ended = child.process.waitFor(Math.max(0, deadline - System.nanoTime()), TimeUnit.NANOSECONDS);
      if (!ended) {
        child.process.destroyForcibly().waitFor();
      }
      child.reader.join();
      String out = child.output();
      System.out.print(out.replaceAll("(?m)^", "[" + child.way.name() + "] "));
      checks.expect(ended, child.way.name() + ": ended within " + EXIT_BOUND_SECONDS + " s");
      checks.expect(out.contains("ready\n"), child.way.name() + ": the callbacks ran before the end");
      if (ended) {
        checks.equal(child.way.expectedStatus(), child.process.exitValue(), child.way.name() + ": exit status");
      }
      if (child.way.name().equals("tidy")) {
        checks.expect(out.contains("SwerveExitCheck tidy: all checks passed"), "tidy: its own checks passed");
      }
    }
    checks.finish("SwerveExitCheck");
  }

  // --- Child: a drivetrain running with Java callbacks, then the way's end ---------------------

  private static void child(String toolsLibrary, String deviceLibrary, String way) throws Exception {
    System.load(toolsLibrary);
    System.load(deviceLibrary);
    UnmanagedJNI.JNI_SetVireonDiagnosticsStartTime(-1.0);
    Checks checks = new Checks();
    SwerveCheck.createStandIns(checks);
    SwerveJNI swerve = new SwerveJNI(4);
    int id = SwerveCheck.create(swerve, checks);
    AtomicInteger controls = new AtomicInteger();
    AtomicInteger telemetry = new AtomicInteger();
    boolean exitInCallback = way.equals("exit-in-callback");
    long control = swerve.JNI_SetControl(id, () -> {
      controls.incrementAndGet();
      return 0;
    });
    long telemetryContext = swerve.JNI_RegisterTelemetry(id, () -> {
      if (telemetry.incrementAndGet() == 10 && exitInCallback) {
        System.out.println("ready");
        System.exit(4);
      }
    });
    swerve.JNI_Odom_Start(id);
    if (exitInCallback) {
      Thread.sleep(Long.MAX_VALUE);
    }
    checks.expect(id > 0 && SwerveCheck.waitFor(() -> controls.get() >= 3 && telemetry.get() >= 3),
        "callbacks ran");
    if (!checks.ok()) {
      System.exit(1);
    }
    System.out.println("ready");
    switch (way) {
      case "return":
        return;
      case "exit":
        System.exit(3);
        break;
      case "signal":
        while (true) {
          SwerveCheck.waitFor(() -> false);
        }
      case "tidy":
        swerve.JNI_Odom_Stop(id);
        int after = telemetry.get();
        swerve.JNI_DestroyDrivetrain(id);
        swerve.JNI_DestroyControl(control);
        swerve.JNI_DestroyTelemetry(telemetryContext);
        checks.equal(after, telemetry.get(), "no callback after the odometry stopped");
        checks.equal(0.0, swerve.JNI_GetOdometryFrequency(id), "drivetrain destroyed");
        if (checks.ok()) {
          System.out.println("SwerveExitCheck tidy: all checks passed");
        } else {
          System.out.println("SwerveExitCheck tidy: checks failed");
        }
        return;
      default:
        throw new IllegalArgumentException(way);
    }
  }
}
