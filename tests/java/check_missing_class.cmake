# Loads LIBRARY with the class MISSING (a path such as com/kyvo/vireon6/jni/StatusSignalJNI)
# taken out of the class path: the load must fail, the library must name that class on
# standard error, and no class matching the regular expression NOT_REPORTED may be reported.
file(REMOVE_RECURSE ${WORK})
file(COPY ${CLASSES}/ DESTINATION ${WORK})
file(REMOVE "${WORK}/${MISSING}.class")
execute_process(
  COMMAND ${JAVA} -Xcheck:jni -cp ${WORK} com.kyvo.vireon6.test.LoadOnly ${LIBRARY}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("stdout: ${out}")
message("stderr: ${err}")
if(NOT result EQUAL 3)
  message(FATAL_ERROR "the load did not fail (exit ${result})")
endif()
string(FIND "\n${err}" "\ncould not load class ${MISSING}\n" found)
if(found EQUAL -1)
  message(FATAL_ERROR "missing message naming the class")
endif()
if(err MATCHES "could not load class (${NOT_REPORTED})")
  message(FATAL_ERROR "another class was reported missing")
endif()
