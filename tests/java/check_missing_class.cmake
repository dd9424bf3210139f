# Loads the tools library with com/kyvo/vireon6/jni/StatusSignalJNI missing from the class
# path: the load must fail, and the library must name the class on standard error.
file(REMOVE_RECURSE ${WORK})
file(COPY ${CLASSES}/ DESTINATION ${WORK})
file(REMOVE ${WORK}/com/kyvo/vireon6/jni/StatusSignalJNI.class)
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -cp ${WORK} com.kyvo.vireon6.test.LoadOnly ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("stdout: ${out}")
message("stderr: ${err}")
if(NOT result EQUAL 3)
  message(FATAL_ERROR "the load did not fail (exit ${result})")
endif()
if(NOT err MATCHES "(^|\n)could not load class com/kyvo/vireon6/jni/StatusSignalJNI\n")
  message(FATAL_ERROR "missing message naming the class")
endif()
if(err MATCHES "could not load class com/kyvo/vireon6/jni/(OrchestraJNI|CANBusJNI|YarlReplayJNI)")
  message(FATAL_ERROR "classes after the missing one were looked up")
endif()
