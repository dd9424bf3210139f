/*
 * Turns a measurement, a setpoint and a timestamp into one PID output per Calculate call, taking
 * the period from the timestamp kept by the call before. Each call leaves its errors and integral
 * in members that AtSetpoint reads and the next call builds on, so samples must arrive in time
 * order. Reset breaks that chain. Only the constructor replaces bad gains; the setters store what
 * they are given.
 */
#include "swerve/vireon_pid_controller.h"

#include <charconv>
#include <cmath>
#include <string>

#include "platform/report.h"

namespace kyvo::vireon6::swerve {

namespace {

constexpr const char* kDetails = "VireonPIDController";

// "%f" of the value, whatever the process's locale.
std::string FixedSix(double value) {
  // The largest double takes 309 digits, plus sign, point and six decimals, so the conversion fits
  // and its error code needs no check.
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

void Report(bool isError, const std::string& description) {
  const std::string stack = kyvo::vireon::platform::GetStackTrace(1);
  c_kyvo_vireon_report_error(isError ? 1 : 0, 0, 0, description.c_str(), kDetails, stack.c_str());
}

// Reports a value that must not be negative; NaN fails the check as well.
bool CheckNonNegative(const char* what, double value) {
  if (value >= 0.0) {
    return true;
  }
  Report(true, std::string(what) + " must be a non-negative number, got " + FixedSix(value) + "!");
  return false;
}

}  // namespace

VireonPIDController::VireonPIDController(double Kp, double Ki, double Kd) : kP_(Kp), kI_(Ki), kD_(Kd) {
  bool valid = CheckNonNegative("Kp", kP_);
  // The check stands before && so that each bad gain is reported, even after an earlier one
  // failed.
  valid = CheckNonNegative("Ki", kI_) && valid;
  valid = CheckNonNegative("Kd", kD_) && valid;
  if (!valid) {
    kP_ = 0.0;
    kI_ = 0.0;
    kD_ = 0.0;
    Report(false, "PID gains defaulted to 0.");
  }
}

void VireonPIDController::SetPID(double Kp, double Ki, double Kd) {
  kP_ = Kp;
  kI_ = Ki;
  kD_ = Kd;
}

void VireonPIDController::SetIZone(double iZone) {
  CheckNonNegative("IZone", iZone);
  iZone_ = iZone;
}

void VireonPIDController::SetIntegratorRange(double minimumIntegral, double maximumIntegral) {
  minimumIntegral_ = minimumIntegral;
  maximumIntegral_ = maximumIntegral;
}

void VireonPIDController::EnableContinuousInput(double minimumInput, double maximumInput) {
  minimumInput_ = minimumInput;
  maximumInput_ = maximumInput;
  continuous_ = true;
}

void VireonPIDController::SetTolerance(double positionTolerance, double velocityTolerance) {
  positionTolerance_ = positionTolerance;
  velocityTolerance_ = velocityTolerance;
}

double VireonPIDController::Calculate(double measurement, double setpoint, units::time::second_t currentTimestamp) {
  // Read before the flag and timestamp below are overwritten.
  const bool firstSample = !haveMeasurement_;
  const double dt = (currentTimestamp - lastTimestamp_).value();
  prevError_ = positionError_;
  haveSetpoint_ = true;
  haveMeasurement_ = true;
  setpoint_ = setpoint;
  measurement_ = measurement;
  lastTimestamp_ = currentTimestamp;

  double e = setpoint - measurement;
  if (continuous_) {
    const double h = (maximumInput_ - minimumInput_) * 0.5;
    const double m = 2.0 * h;
    // Two truncating steps bring the error into (-h, h]; an error of exactly -h or h comes
    // out as h. Done in doubles: an integer conversion is undefined for large quotients.
    if (m > 0.0 && std::isfinite(m)) {
      // With a range of -180 to 180, an error of 340 becomes -20 here and stays so; -340 passes
      // this step and the next makes it 20.
      e -= m * std::trunc((e + h) / m);
      e -= m * std::trunc((e - h) / m);
    }
  }
  positionError_ = e;

  const bool havePeriod = !firstSample && std::isfinite(dt) && dt > 0.0;
  velocityError_ = havePeriod ? (e - prevError_) / dt : 0.0;

  // Negated so that a NaN error or zone also clears the integral.
  if (!(std::abs(e) <= iZone_)) {
    totalError_ = 0.0;
  } else if (kI_ != 0.0 && havePeriod) {
    totalError_ += dt * e;
    // The limits apply to kI times the sum, so they are divided by kI: with kI 0.5, limits of -1
    // and 1 hold the sum within -2 and 2.
    const double lower = minimumIntegral_ / kI_;
    const double upper = maximumIntegral_ / kI_;
    if (totalError_ < lower) {
      totalError_ = lower;
    }
    if (totalError_ > upper) {
      totalError_ = upper;
    }
  }

  lastAppliedOutput_ = kP_ * e + kI_ * totalError_ + kD_ * velocityError_;
  return lastAppliedOutput_;
}

bool VireonPIDController::AtSetpoint() const {
  // Strict comparisons: a tolerance of 0 is never met.
  return haveMeasurement_ && haveSetpoint_ && std::abs(positionError_) < positionTolerance_ &&
         std::abs(velocityError_) < velocityTolerance_;
}

void VireonPIDController::Reset() {
  // Makes the next Calculate ignore the old timestamp, which is not cleared; the last output also
  // stays.
  haveMeasurement_ = false;
  positionError_ = 0.0;
  velocityError_ = 0.0;
  prevError_ = 0.0;
  totalError_ = 0.0;
}

}  // namespace kyvo::vireon6::swerve
