# Runs the Java robot program on the simulation build and checks, besides its own checks, the
# report it prints on standard error: the description of -1002, then a tab and the details.
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -XX:TieredStopAtLevel=1 -cp ${CLASSES} com.kyvo.vireon6.test.SimDeviceCheck
    ${LIBRARY} ${DUMP}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("stdout: ${out}")
message("stderr: ${err}")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the Java checks failed (exit ${result})")
endif()
string(FIND "${err}"
  "An invalid argument was passed into the function/VI, such as a null pointer.\n\treport from the Java check\n"
  found)
if(found EQUAL -1)
  message(FATAL_ERROR "the report was not printed")
endif()
if(err MATCHES "WARNING in native method|FATAL ERROR in native method|JNI local refs: [0-9]+, exceeds capacity")
  message(FATAL_ERROR "the JVM's JNI checks found a fault")
endif()
