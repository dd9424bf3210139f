# Loads LIBRARY once for every class of MISSING (paths such as com/kyvo/vireon6/jni/StatusSignalJNI),
# each time with that class taken out of the class path: the load must fail, the library must
# name that class on standard error, and no other class may be reported. MISSING=EXPORTED
# takes every class that LIBRARY exports natives for (from its dynamic symbols), so a class
# of new natives that the load step does not check fails here.
set(classes ${MISSING})
if(MISSING STREQUAL "EXPORTED")
  execute_process(COMMAND nm -D --defined-only ${LIBRARY} RESULT_VARIABLE result OUTPUT_VARIABLE symbols)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
  endif()
  # Java_<package parts>_<Class>_<method>: packages are lower case, the class is the first part
  # that starts with a capital.
  string(REGEX MATCHALL "Java_[a-z0-9_]+_[A-Z][A-Za-z0-9]*" natives "${symbols}")
  set(classes)
  foreach(native IN LISTS natives)
    string(REGEX REPLACE "^Java_" "" path "${native}")
    string(REPLACE "_" "/" path "${path}")
    list(APPEND classes ${path})
  endforeach()
  list(REMOVE_DUPLICATES classes)
  list(SORT classes)
  list(LENGTH classes count)
  message("classes with natives in ${LIBRARY}: ${count}")
  if(count LESS 2)
    message(FATAL_ERROR "no classes found among the natives of ${LIBRARY}:\n${classes}")
  endif()
endif()

foreach(class IN LISTS classes)
  file(REMOVE_RECURSE ${WORK})
  file(COPY ${CLASSES}/ DESTINATION ${WORK})
  if(NOT EXISTS "${WORK}/${class}.class")
    message(FATAL_ERROR "no fixture class ${class}")
  endif()
  file(REMOVE "${WORK}/${class}.class")
  execute_process(
    COMMAND ${JAVA} -Xcheck:jni -cp ${WORK} com.kyvo.vireon6.test.LoadOnly ${LIBRARY}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  message("without ${class}:\nstdout: ${out}stderr: ${err}")
  if(NOT result EQUAL 3)
    message(FATAL_ERROR "the load without ${class} did not fail (exit ${result})")
  endif()
  string(REGEX MATCHALL "could not load class [^\n]*" reported "${err}")
  if(NOT reported STREQUAL "could not load class ${class}")
    message(FATAL_ERROR "the load without ${class} reported: ${reported}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
