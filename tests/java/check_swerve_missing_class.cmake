# Loads the simulation device library with SwerveJNI$ControlParams missing from the class path:
# the load must fail after the classes before it were found, naming the missing class.
file(REMOVE_RECURSE ${WORK})
file(COPY ${CLASSES}/ DESTINATION ${WORK})
file(REMOVE "${WORK}/com/kyvo/vireon6/swerve/jni/SwerveJNI$ControlParams.class")
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -cp ${WORK} com.kyvo.vireon6.test.LoadOnly ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("stdout: ${out}")
message("stderr: ${err}")
if(NOT result EQUAL 3)
  message(FATAL_ERROR "the load did not fail (exit ${result})")
endif()
string(FIND "${err}" "could not load class com/kyvo/vireon6/swerve/jni/SwerveJNI$ControlParams\n" found)
if(found EQUAL -1)
  message(FATAL_ERROR "missing message naming the class")
endif()
if(err MATCHES "could not load class com/kyvo/vireon6/swerve/jni/SwerveJNI[$](ModuleState|ModulePosition|DriveState|ModuleApplyParams)")
  message(FATAL_ERROR "another class was reported missing")
endif()
