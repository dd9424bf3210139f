# Runs the Java program whose drivetrains have one device of a refused number and checks, besides
# its own checks of the loop's pace and CPU time, what the library printed on standard error:
# each drivetrain's construction names the module and the device once, and its odometry loop
# reports its failed wait once, naming the device, not every pass.
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -XX:TieredStopAtLevel=1 -cp ${CLASSES} com.kyvo.vireon6.test.SwerveRefusedCheck
    ${TOOLS} ${DEVICES}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("stdout: ${out}")
if(NOT result EQUAL 0)
  message("stderr: ${err}")
  message(FATAL_ERROR "the Java checks failed (exit ${result})")
endif()
# How often `text` occurs in standard error.
function(count_in_err text var)
  string(REPLACE "${text}" "\n@@@\n" marked "${err}")
  string(REGEX MATCHALL "\n@@@\n" found "${marked}")
  list(LENGTH found n)
  set(${var} ${n} PARENT_SCOPE)
endfunction()
foreach(expected
    "Swerve drivetrain: module 1 drive motor ferrik q 64 (\"\") has a refused device number"
    "Swerve drivetrain: IMU ostrel 2 64 (\"\") has a refused device number"
    "Swerve odometry: ferrik q 64 (\"\") has a refused device number"
    "Swerve odometry: ostrel 2 64 (\"\") has a refused device number")
  count_in_err("${expected}" n)
  if(NOT n EQUAL 1)
    message("stderr: ${err}")
    message(FATAL_ERROR "printed ${n} times, once expected: ${expected}")
  endif()
endforeach()
if(err MATCHES "WARNING in native method|FATAL ERROR in native method|JNI local refs: [0-9]+, exceeds capacity")
  message("stderr: ${err}")
  message(FATAL_ERROR "the JVM's JNI checks found a fault")
endif()
