# The README's Java commands, run as a Java user runs them: in the checkout, with the home folder
# in WORK, they must write ControlJNI and compile the declaring classes into ~/kyvo-java/classes;
# a Java program on that class path then loads the simulation build's libraries (each load checks
# every class its natives are declared in) and calls a native of the generated class. Then the
# commands that compile and run SimDeviceCheck, in a checkout whose build/ is BINARY (links to
# the sources' tests/ and to the build folder), must end as the README says they end.
#   -DREADME=<README.md> -DSOURCE=<checkout> -DBINARY=<build folder> -DWORK=<folder> -DJAVA=<java>
#   -DJAVAC=<javac> -DTOOLS_LIBRARY=<libKYVO_VireonTools_Sim> -DDEVICE_LIBRARY=<libKYVO_Vireon6_Sim>
cmake_minimum_required(VERSION 3.25)
include(${SOURCE}/tests/install/readme_block.cmake)

# run(<what> COMMAND ...): runs the command in WORK, or fails with its output.
function(run what)
  execute_process(${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _result OUTPUT_VARIABLE _out
    ERROR_VARIABLE _err)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${_result}):\n${_out}\n${_err}")
  endif()
  set(RUN_OUTPUT "${_out}${_err}" PARENT_SCOPE)
endfunction()

readme_block("### In Java" sh _section _commands)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/home ${WORK}/loader)
set(ENV{HOME} ${WORK}/home)
execute_process(COMMAND sh -ec "${_commands}" WORKING_DIRECTORY ${SOURCE} RESULT_VARIABLE _result
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the README's Java commands failed (${_result}):\n${_commands}\n${_out}\n${_err}")
endif()
set(_classes ${WORK}/home/kyvo-java/classes)
if(NOT EXISTS ${_classes}/com/kyvo/vireon6/controls/jni/ControlJNI.class)
  message(FATAL_ERROR "the README's Java commands wrote no ControlJNI class into ~/kyvo-java/classes")
endif()
message(STATUS "the README's Java commands wrote ControlJNI and compiled the declaring classes")

file(WRITE ${WORK}/loader/ReadmeJavaLoad.java [=[
import com.kyvo.vireon6.controls.jni.ControlJNI;

public final class ReadmeJavaLoad {
  public static void main(String[] args) {
    for (String library : args) {
      try {
        System.load(library);
      } catch (UnsatisfiedLinkError e) {
        System.out.println("load failed: " + library + ": " + e.getMessage());
        System.exit(3);
      }
    }
    System.out.println("loaded; NeutralOut answered " + ControlJNI.JNI_RequestControlNeutralOut("", 0, false, 0.0));
  }
}
]=])
run("the Java program compiled against the classes" COMMAND ${JAVAC} -cp ${_classes} -d ${WORK}/loader
  ${WORK}/loader/ReadmeJavaLoad.java)
run("the Java program on the README's class path" COMMAND ${JAVA} -Xcheck:jni -cp ${_classes}:${WORK}/loader
  ReadmeJavaLoad ${TOOLS_LIBRARY} ${DEVICE_LIBRARY})
message(STATUS "${RUN_OUTPUT}")
if(NOT RUN_OUTPUT MATCHES "loaded; NeutralOut answered -?[0-9]+\n" OR
   RUN_OUTPUT MATCHES "WARNING in native method|FATAL ERROR in native method")
  message(FATAL_ERROR "the libraries did not load with the README's Java classes:\n${RUN_OUTPUT}")
endif()

# The section's second sh block: SimDeviceCheck compiled onto the same class path and run on the
# libraries of the build, as the README shows it ending.
string(FIND "${_section}" "\n```sh\n" _first)
string(SUBSTRING "${_section}" ${_first} -1 _rest)
string(FIND "${_rest}" "\n```\n" _end)
math(EXPR _end "${_end} + 4")
string(SUBSTRING "${_rest}" ${_end} -1 _rest)
string(FIND "${_rest}" "\n```sh\n" _second)
if(_second EQUAL -1)
  message(FATAL_ERROR "the README's Java section has no second sh block (SimDeviceCheck)")
endif()
math(EXPR _second "${_second} + 7")
string(SUBSTRING "${_rest}" ${_second} -1 _check)
string(FIND "${_check}" "\n```" _end)
string(SUBSTRING "${_check}" 0 ${_end} _check)
if(NOT _section MATCHES "`(SimDeviceCheck: [0-9]+ checks passed, 0 failed)`")
  message(FATAL_ERROR "the README does not say what SimDeviceCheck prints")
endif()
set(_ends "${CMAKE_MATCH_1}")
set(_checkout ${WORK}/checkout)
file(MAKE_DIRECTORY ${_checkout})
file(CREATE_LINK ${SOURCE}/tests ${_checkout}/tests SYMBOLIC)
file(CREATE_LINK ${BINARY} ${_checkout}/build SYMBOLIC)
execute_process(COMMAND sh -ec "${_check}" WORKING_DIRECTORY ${_checkout} RESULT_VARIABLE _result
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message(STATUS "${_out}${_err}")
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "the README's SimDeviceCheck commands failed (${_result}):\n${_check}\n${_out}\n${_err}")
endif()
string(FIND "${_out}" "${_ends}\n" _found)
if(_found EQUAL -1)
  message(FATAL_ERROR "SimDeviceCheck did not print what the README shows: ${_ends}")
endif()
