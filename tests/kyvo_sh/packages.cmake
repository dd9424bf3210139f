# Which Debian packages `./kyvo.sh <command>` installs on a machine that holds a given set.
# A copy of the script runs in a scratch checkout with stand-ins on the PATH: dpkg-query answers
# from a list of installed packages, apt-get records its calls and adds what it installs to that
# list (or, while a lock file exists, answers as apt does when another run holds its lock and
# it may not wait), sudo records itself and runs its command, id says the user is not root;
# cmake, ctest and the programs the commands run only record their calls.
#   KYVO_SH WORK
cmake_minimum_required(VERSION 3.25)

# What building and running the kit needs: the only packages `run` may install.
set(RUN_NEEDS cmake ninja-build g++ nlohmann-json3-dev libeigen3-dev libunits-cpp-dev
  openjdk-17-jdk-headless)
# What the test command's build and tests need beyond that: GoogleTest, Google Benchmark and the
# compressors its log-codec benchmark links, wrk (run by the diagnostics server's benchmark),
# pkg-config (the install test), curl (the diagnostics
# server's tests), the browser of test_selftest_browser.
set(TEST_NEEDS libgtest-dev libgmock-dev libbenchmark-dev libzstd-dev zlib1g-dev wrk pkg-config curl chromium)
# What only the fuzz targets need.
set(FUZZ_NEEDS clang libclang-rt-14-dev lld)

file(REMOVE_RECURSE ${WORK})
set(_checkout ${WORK}/checkout)
set(_bin ${WORK}/bin)
file(MAKE_DIRECTORY ${_checkout}/build/kyvo_install ${_checkout}/build/examples ${_checkout}/build-fuzz/fuzz
  ${_checkout}/fuzz/corpus/x ${_bin})
file(COPY ${KYVO_SH} DESTINATION ${_checkout})
file(WRITE ${_checkout}/build/kyvo_install/libraries.txt "KYVO_Vireon6\n")
file(WRITE ${_checkout}/fuzz/x_fuzz.cpp "")
file(WRITE ${_checkout}/fuzz/corpus/x/seed "")

set(_log ${WORK}/calls.log)
set(_installed ${WORK}/installed)
# stub <name> <shell body>: a stand-in program on the PATH.
function(stub name body)
  file(WRITE ${_bin}/${name} "#!/bin/sh\n${body}\n")
  file(CHMOD ${_bin}/${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
stub(dpkg-query "for p in \"$@\"; do :; done; grep -qx \"$p\" '${_installed}' && printf 'install ok installed'")
stub(apt-get "if [ -e '${WORK}/locked' ]; then
  case \"$*\" in *Lock::Timeout=0*)
    echo \"locked apt-get $*\" >> '${_log}'
    echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2; exit 100;;
  esac
fi
echo \"apt-get $*\" >> '${_log}'
case \" $* \" in *' install '*) for p in \"$@\"; do case \"$p\" in -*|install|DPkg*) ;; *) echo \"$p\" >> '${_installed}';; esac; done;; esac")
stub(sudo "echo sudo >> '${_log}'; exec \"$@\"")
stub(id "echo 1000")
stub(cmake "echo \"cmake $*\" >> '${_log}'")
stub(ctest "echo \"ctest $*\" >> '${_log}'")
foreach(_program build/examples/robot build-fuzz/fuzz/fuzz_x)
  file(WRITE ${_checkout}/${_program} "#!/bin/sh\necho \"${_program}\" >> '${_log}'\n")
  file(CHMOD ${_checkout}/${_program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

# kyvo <command> <installed before> <expected installs> [env assignments...]: runs the command on
# a machine holding the given packages; it must install exactly the expected ones (none: no
# call of apt-get at all), through sudo, after `apt-get update`.
function(kyvo command installed expected)
  file(REMOVE ${_log})
  list(JOIN installed "\n" _list)
  file(WRITE ${_installed} "${_list}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${_bin}:$ENV{PATH}" ${ARGN} ${_checkout}/kyvo.sh ${command}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_what "kyvo.sh ${command} on a machine holding [${installed}]")
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_what} failed (${_rc}):\n${_out}\n${_err}")
  endif()
  file(STRINGS ${_log} _calls)
  set(_apt ${_calls})
  list(FILTER _apt INCLUDE REGEX "^apt-get ")
  set(_got)
  foreach(_call IN LISTS _apt)
    if(_call MATCHES "^apt-get .* install (.*)$")
      string(REPLACE " " ";" _names "${CMAKE_MATCH_1}")
      list(FILTER _names EXCLUDE REGEX "^-")
      list(APPEND _got ${_names})
    endif()
  endforeach()
  list(SORT _got)
  set(_want ${expected})
  list(SORT _want)
  if(NOT "${_got}" STREQUAL "${_want}")
    message(FATAL_ERROR "${_what}: expected it to install [${_want}], it installed [${_got}]:\n${_apt}")
  endif()
  if(_want)
    list(GET _calls 0 _first)
    list(GET _calls 1 _second)
    if(NOT _first STREQUAL "sudo" OR NOT _second MATCHES "apt-get .*update")
      message(FATAL_ERROR "${_what}: expected `sudo apt-get update` first, got:\n${_calls}")
    endif()
  endif()
  set(calls "${_calls}" PARENT_SCOPE)
  set(err "${_err}" PARENT_SCOPE)
endfunction()

# `run` on a machine that holds what it needs installs nothing; on a fresh one, only that. Its
# first configuration of build/ leaves the tests and benchmarks out: their packages are not there.
kyvo(run "${RUN_NEEDS}" "")
kyvo(run "" "${RUN_NEEDS}")
list(FILTER calls INCLUDE REGEX "^cmake -S ")
if(NOT calls MATCHES "-DKYVO_BUILD_TESTS=OFF" OR NOT calls MATCHES "-DKYVO_BUILD_BENCH=OFF")
  message(FATAL_ERROR "kyvo.sh run configured a new build with its tests:\n${calls}")
endif()
# `install` adds pkg-config, which reads the installed kit's .pc files.
kyvo("install;${WORK}/prefix" "${RUN_NEEDS}" "pkg-config")

# The test command installs the tests' packages, on a machine set up for `run`, or a fresh one;
# then nothing more. It configures build/ with the tests and benchmarks.
set(_test_only ${TEST_NEEDS})
kyvo(test "${RUN_NEEDS}" "${_test_only}")
list(FILTER calls INCLUDE REGEX "^cmake -S ")
if(NOT calls MATCHES "-DKYVO_BUILD_TESTS=ON" OR NOT calls MATCHES "-DKYVO_BUILD_BENCH=ON")
  message(FATAL_ERROR "kyvo.sh test configured build/ without its tests or benchmarks:\n${calls}")
endif()
kyvo(test "" "${RUN_NEEDS};${TEST_NEEDS}")
kyvo(test "${RUN_NEEDS};${TEST_NEEDS}" "")
# The sanitized tests need the tests' packages and clang, which builds them, with its runtime;
# the fuzz targets only clang and its runtime.
kyvo(test-sanitize "${RUN_NEEDS}" "libgtest-dev;libgmock-dev;pkg-config;curl;chromium;${FUZZ_NEEDS}")
kyvo(test-fuzz "${RUN_NEEDS};${TEST_NEEDS}" "${FUZZ_NEEDS}")
# CI's builds ahead install what their stages need.
kyvo("prebuild;test-tsan;test-fuzz" "${RUN_NEEDS}" "libgtest-dev;libgmock-dev;pkg-config;curl;chromium;${FUZZ_NEEDS}")
# CI installs them in the foreground first (`setup`), which builds nothing.
kyvo("setup;test-sanitize;test-fuzz" "${RUN_NEEDS}" "libgtest-dev;libgmock-dev;pkg-config;curl;chromium;${FUZZ_NEEDS}")
list(FILTER calls INCLUDE REGEX "^cmake ")
if(calls)
  message(FATAL_ERROR "kyvo.sh setup ran cmake:\n${calls}")
endif()

# While another package manager run holds its lock, the command says so and waits for it.
file(WRITE ${WORK}/locked "")
kyvo(run "" "${RUN_NEEDS}" KYVO_APT_LOCK_WAIT=7)
file(REMOVE ${WORK}/locked)
list(FILTER calls INCLUDE REGEX "apt-get ")
if(NOT calls MATCHES "locked apt-get -o DPkg::Lock::Timeout=0 update" OR NOT calls MATCHES ";apt-get -o DPkg::Lock::Timeout=7 update"
   OR NOT err MATCHES "Another package manager run holds its lock: waiting for it, up to 7 s")
  message(FATAL_ERROR "kyvo.sh run did not wait for the lock:\n${calls}\n${err}")
endif()
message(STATUS "packages of run, install, test, test-sanitize, test-fuzz, prebuild, setup: ok")
