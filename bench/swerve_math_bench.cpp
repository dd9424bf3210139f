// Cost of the swerve math on one odometry pass of a four-module drivetrain: inverse and
// forward kinematics, one odometry update, one estimator update with a vision measurement
// 0.3 s late, with heap allocations per call. A per-call Householder QR solve is measured
// beside the forward solve, which applies the operator taken once from that factorisation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <Eigen/Dense>

#include "support/alloc_counter.h"
#include "swerve/swerve_drive_kinematics.h"
#include "swerve/swerve_drive_odometry.h"
#include "swerve/swerve_drive_pose_estimator.h"

// Eigen takes its dynamic storage from malloc, not operator new, so the shared counter of
// operator new does not see it. Every malloc of this thread is counted here as well (an
// operator new goes through malloc too, so "mallocs" covers both).
extern "C" void* __libc_malloc(size_t size);
namespace {
thread_local uint64_t t_mallocs = 0;
}  // namespace
extern "C" void* malloc(size_t size) {
  ++t_mallocs;
  return __libc_malloc(size);
}

namespace {

using kyvo::test::ThreadAllocationCount;

// Heap allocations of this thread: through operator new, and through malloc by anyone.
struct HeapCount {
  uint64_t news = ThreadAllocationCount();
  uint64_t mallocs = t_mallocs;
};
using namespace kyvo::vireon6::swerve;
using namespace kyvo::vireon6::swerve::impl;
using units::time::second_t;

const std::vector<Translation2d> kSquare{{0.3, 0.3}, {0.3, -0.3}, {-0.3, 0.3}, {-0.3, -0.3}};
constexpr double kPassPeriod = 0.004;  // 250 passes per second

void ReportAllocations(benchmark::State& state, const char* name, uint64_t count) {
  state.counters[name] = benchmark::Counter(static_cast<double>(count) / static_cast<double>(state.iterations()));
}
void ReportAllocations(benchmark::State& state, const HeapCount& before) {
  const HeapCount now;
  ReportAllocations(state, "allocs/call", now.news - before.news);
  ReportAllocations(state, "mallocs/call", now.mallocs - before.mallocs);
}

// The wheel positions of a chassis driving a gentle arc, advanced one pass at a time.
struct Drive {
  std::vector<SwerveModulePosition> wheels = std::vector<SwerveModulePosition>(4);
  double heading = 0.0;
  double time = 0.0;
  void Step() {
    const double dx = 2.0 * kPassPeriod;
    const double dtheta = 0.5 * kPassPeriod;
    for (size_t i = 0; i < wheels.size(); ++i) {
      const double x = dx - dtheta * kSquare[i].y;
      const double y = dtheta * kSquare[i].x;
      wheels[i].distance += std::hypot(x, y);
      wheels[i].angle = Rotation2d(std::atan2(y, x));
    }
    heading += dtheta;
    time += kPassPeriod;
  }
};

// The benchmarks' own cost of advancing the wheel positions by one pass (four hypot and
// atan2, one sine and cosine each), included in the odometry and estimator figures below.
void BM_HarnessDriveStep(benchmark::State& state) {
  Drive drive;
  for (auto _ : state) {
    drive.Step();
    benchmark::DoNotOptimize(drive.wheels.data());
  }
}
BENCHMARK(BM_HarnessDriveStep);

void BM_InverseKinematics4(benchmark::State& state) {
  SwerveDriveKinematics k(kSquare);
  double omega = 0.1;
  const HeapCount before;
  for (auto _ : state) {
    omega = -omega;
    benchmark::DoNotOptimize(k.ToSwerveModuleStates({1.5, -0.5, omega}, {}));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_InverseKinematics4);

void BM_ForwardKinematics4(benchmark::State& state) {
  SwerveDriveKinematics k(kSquare);
  const std::vector<SwerveModuleState> states = k.ToSwerveModuleStates({1.5, -0.5, 0.7}, {});
  const HeapCount before;
  for (auto _ : state) {
    benchmark::DoNotOptimize(states.data());
    benchmark::DoNotOptimize(k.ToChassisSpeeds(states));
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_ForwardKinematics4);

// The same least-squares solve done per call with the stored Householder QR factorisation.
void BM_ForwardQrSolvePerCall4(benchmark::State& state) {
  Eigen::Matrix<double, Eigen::Dynamic, 3> m(8, 3);
  for (Eigen::Index i = 0; i < 4; ++i) {
    m.row(2 * i) << 1.0, 0.0, -kSquare[static_cast<size_t>(i)].y;
    m.row(2 * i + 1) << 0.0, 1.0, kSquare[static_cast<size_t>(i)].x;
  }
  const Eigen::HouseholderQR<Eigen::Matrix<double, Eigen::Dynamic, 3>> qr(m);
  SwerveDriveKinematics k(kSquare);
  const std::vector<SwerveModuleState> states = k.ToSwerveModuleStates({1.5, -0.5, 0.7}, {});
  const HeapCount before;
  for (auto _ : state) {
    benchmark::DoNotOptimize(states.data());
    Eigen::VectorXd b(8);
    for (Eigen::Index i = 0; i < 4; ++i) {
      const SwerveModuleState& s = states[static_cast<size_t>(i)];
      b(2 * i) = s.speed * std::cos(s.angle.value);
      b(2 * i + 1) = s.speed * std::sin(s.angle.value);
    }
    const Eigen::Vector3d x = qr.solve(b);
    benchmark::DoNotOptimize(x.data());
  }
  ReportAllocations(state, before);
}
BENCHMARK(BM_ForwardQrSolvePerCall4);

// Runs one pass per iteration as the odometry thread makes it: the wheels advance and the
// positions are handed over as a copy to `pass`. "mallocs/call" counts that copy too;
// "mallocs/update" only what `pass` allocates.
template <typename Pass>
void RunPasses(benchmark::State& state, Drive& drive, Pass pass) {
  uint64_t all = 0;
  uint64_t own = 0;
  for (auto _ : state) {
    drive.Step();
    const uint64_t a = t_mallocs;
    std::vector<SwerveModulePosition> copy = drive.wheels;
    const uint64_t b = t_mallocs;
    pass(std::move(copy));
    const uint64_t c = t_mallocs;
    all += c - a;
    own += c - b;
  }
  ReportAllocations(state, "mallocs/call", all);
  ReportAllocations(state, "mallocs/update", own);
}

void BM_OdometryUpdate4(benchmark::State& state) {
  SwerveDriveKinematics k(kSquare);
  Drive drive;
  SwerveDriveOdometry odometry(k, Rotation2d(), drive.wheels, {});
  RunPasses(state, drive, [&](std::vector<SwerveModulePosition> positions) {
    benchmark::DoNotOptimize(odometry.Update(Rotation2d(drive.heading), std::move(positions)));
  });
}
BENCHMARK(BM_OdometryUpdate4);

// One estimator pass with a full 1.5 s history, without vision (arg 0) and with a vision
// measurement taken 0.3 s before the pass (arg 1), as the odometry thread and a vision
// thread make them.
void BM_EstimatorUpdate4(benchmark::State& state) {
  const bool withVision = state.range(0) != 0;
  SwerveDriveKinematics k(kSquare);
  Drive drive;
  SwerveDrivePoseEstimator estimator(k, Rotation2d(), drive.wheels, {}, {0.1, 0.1, 0.1}, {0.9, 0.9, 0.9});
  auto pass = [&](std::vector<SwerveModulePosition> positions) {
    const Pose2d p = estimator.Update(second_t{drive.time}, Rotation2d(drive.heading), std::move(positions));
    if (withVision) {
      const Pose2d seen{{p.translation.x + 0.01, p.translation.y - 0.01}, p.rotation};
      estimator.AddVisionMeasurement(seen, second_t{drive.time - 0.3});
    }
    benchmark::DoNotOptimize(estimator.GetEstimatedPose());
  };
  // Fill the history (and the vision updates) first: 2 s of passes.
  for (int i = 0; i < 500; ++i) {
    drive.Step();
    pass(drive.wheels);
  }
  RunPasses(state, drive, pass);
}
BENCHMARK(BM_EstimatorUpdate4)->Arg(0)->Arg(1);

}  // namespace
