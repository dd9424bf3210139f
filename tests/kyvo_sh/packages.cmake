# Which Debian packages `./kyvo.sh <command>` installs on a machine that holds a given set.
# A copy of the script runs in a scratch checkout with stand-ins on the PATH: dpkg-query answers
# from a list of installed packages, apt-get records its calls and adds what it installs to that
# list (or, while a lock file exists, answers as apt does when another run holds its lock and
# it may not wait; without DEBIAN_FRONTEND=noninteractive it fails, as a prompt would stop an
# unattended install), sudo records itself and runs its command with the environment reset as
# sudo's default resets it, id says the user is not root;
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
stub(apt-get "if [ \"$DEBIAN_FRONTEND\" != noninteractive ]; then
  echo \"apt-get without DEBIAN_FRONTEND=noninteractive: $*\" >> '${_log}'; exit 1
fi
if [ -e '${WORK}/locked' ]; then
  case \"$*\" in *Lock::Timeout=0*)
    echo \"locked apt-get $*\" >> '${_log}'
    echo 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2; exit 100;;
  esac
fi
echo \"apt-get $*\" >> '${_log}'
case \" $* \" in *' install '*) for p in \"$@\"; do case \"$p\" in -*|install|DPkg*) ;; *) echo \"$p\" >> '${_installed}';; esac; done;; esac")
stub(sudo "echo sudo >> '${_log}'; exec env -u DEBIAN_FRONTEND \"$@\"")
# The user is not root: as root, the test gives the checkout to user 1000, whom id names; as
# another user, id names that user. FAKE_UID names another one, who owns nothing there.
execute_process(COMMAND id -u OUTPUT_VARIABLE _real_uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(_real_uid EQUAL 0)
  set(_uid 1000)
else()
  set(_uid ${_real_uid})
endif()
stub(id "echo \"\${FAKE_UID:-${_uid}}\"")
stub(cmake "echo \"cmake $*\" >> '${_log}'")
stub(ctest "echo \"ctest $*\" >> '${_log}'")
foreach(_program build/examples/robot build-fuzz/fuzz/fuzz_x)
  file(WRITE ${_checkout}/${_program} "#!/bin/sh\necho \"${_program}\" >> '${_log}'\n")
  file(CHMOD ${_checkout}/${_program} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endforeach()

if(_real_uid EQUAL 0)
  execute_process(COMMAND chown -R ${_uid} ${_checkout} COMMAND_ERROR_IS_FATAL ANY)
endif()

# run_kyvo <command> <installed before> [env assignments...]: runs the command on a machine
# holding the given packages, its status and output in _rc, _out and _err of the caller.
function(run_kyvo command installed)
  file(REMOVE ${_log})
  list(JOIN installed "\n" _list)
  file(WRITE ${_installed} "${_list}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env "PATH=${_bin}:$ENV{PATH}" ${ARGN} ${_checkout}/kyvo.sh ${command}
    WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_rc "${_rc}" PARENT_SCOPE)
  set(_out "${_out}" PARENT_SCOPE)
  set(_err "${_err}" PARENT_SCOPE)
endfunction()

# kyvo <command> <installed before> <expected installs> [env assignments...]: runs the command on
# a machine holding the given packages; it must install exactly the expected ones (none: no
# call of apt-get at all), through sudo, after `apt-get update`.
function(kyvo command installed expected)
  run_kyvo("${command}" "${installed}" ${ARGN})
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
# kyvo_fails <command> <installed before> <expected message> [env assignments...]: the command
# ends with a non-zero status, prints the message on standard error (a regular expression) and
# installs nothing.
function(kyvo_fails command installed message)
  run_kyvo("${command}" "${installed}" ${ARGN})
  set(_what "kyvo.sh ${command} on a machine holding [${installed}] (${ARGN})")
  if(_rc EQUAL 0 OR NOT _err MATCHES "${message}")
    message(FATAL_ERROR "${_what}: expected a failure that says\n${message}\ngot (${_rc}):\n${_out}\n${_err}")
  endif()
  set(_calls)
  if(EXISTS ${_log})
    file(STRINGS ${_log} _calls)
  endif()
  list(FILTER _calls INCLUDE REGEX "apt-get|^cmake|robot")
  if(_calls)
    message(FATAL_ERROR "${_what}: expected it to stop before installing or building, it ran:\n${_calls}")
  endif()
  set(err "${_err}" PARENT_SCOPE)
endfunction()

# A user without sudo on the machine: a command that has its packages runs; one that misses some
# names them and how to install them, and fails. The PATH holds the stand-ins without sudo and
# the few programs the script runs until then.
set(_nosudo ${WORK}/bin-nosudo)
file(MAKE_DIRECTORY ${_nosudo})
foreach(_program bash dirname nproc grep cat mktemp rm find)
  find_program(_found_${_program} ${_program} REQUIRED)
  file(CREATE_LINK ${_found_${_program}} ${_nosudo}/${_program} SYMBOLIC)
endforeach()
foreach(_program dpkg-query apt-get id cmake ctest)
  file(COPY ${_bin}/${_program} DESTINATION ${_nosudo})
endforeach()
set(_env "PATH=${_nosudo}")
kyvo_fails(run "cmake;g++" "Missing Debian packages: ninja-build nlohmann-json3-dev libeigen3-dev libunits-cpp-dev openjdk-17-jdk-headless\nThis command installs them with sudo, which is not on this machine. Install them as root \\(su -c 'apt-get install ninja-build nlohmann-json3-dev libeigen3-dev libunits-cpp-dev openjdk-17-jdk-headless'\\), then run it again. \\(Running this command as root would install them too, but leaves root's files in build/, which a later run as [^ ]+ cannot write"
  ${_env} KYVO_JOBS=1)
kyvo_fails(test "${RUN_NEEDS}" "Missing Debian packages: libgtest-dev libgmock-dev pkg-config curl chromium libbenchmark-dev libzstd-dev zlib1g-dev wrk\n"
  ${_env} KYVO_JOBS=1)
file(REMOVE ${_log})
string(REPLACE ";" "\n" _list "${RUN_NEEDS}")
file(WRITE ${_installed} "${_list}\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} KYVO_JOBS=1 ${_checkout}/kyvo.sh run
  WORKING_DIRECTORY ${WORK} RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
file(STRINGS ${_log} _calls)
if(NOT _rc EQUAL 0 OR NOT _calls MATCHES "build/examples/robot" OR _calls MATCHES "apt-get")
  message(FATAL_ERROR "kyvo.sh run without sudo, its packages installed, did not run the program (${_rc}):\n${_calls}\n${_out}\n${_err}")
endif()

# After a run as root, build/ holds root's files: a run as the user stops before it installs or
# builds anything and says how to take the folder back; the test stages' folders alike. As root
# (or once the folder is the user's again) the command runs.
foreach(_case "run;build" "test;build" "test-sanitize;build-asan" "test-tsan;build-tsan"
        "test-fuzz;build-fuzz")
  list(GET _case 0 _command)
  list(GET _case 1 _dir)
  file(MAKE_DIRECTORY ${_checkout}/${_dir})
  math(EXPR _other "${_uid} + 1")
  kyvo_fails("${_command}" "${RUN_NEEDS};${TEST_NEEDS};${FUZZ_NEEDS}"
    "${_dir}/ holds files of another user \\(root, after a run as root or with sudo\\?\\), such as ${_checkout}/${_dir}:.*sudo chown -R \"\\\$USER\" ${_checkout}/${_dir}"
    FAKE_UID=${_other})
endforeach()
# Without sudo on the machine, the way back is through root's own shell, for this user.
file(MAKE_DIRECTORY ${_checkout}/build)
math(EXPR _other "${_uid} + 1")
kyvo_fails(run "${RUN_NEEDS}"
  "build/ holds files of another user.*Take it back as root with `su -c 'chown -R ${_other} ${_checkout}/build'` \\(this machine has no sudo\\), or remove it with `su -c 'rm -rf ${_checkout}/build'`"
  ${_env} KYVO_JOBS=1 FAKE_UID=${_other})
if(err MATCHES "sudo chown|sudo rm")
  message(FATAL_ERROR "kyvo.sh run without sudo on the machine advised sudo:\n${err}")
endif()
kyvo(run "${RUN_NEEDS}" "" FAKE_UID=0)
if(NOT calls MATCHES "build/examples/robot")
  message(FATAL_ERROR "kyvo.sh run as root did not run the program:\n${calls}")
endif()
message(STATUS "packages of run, install, test, test-sanitize, test-fuzz, prebuild, setup: ok")
