#!/usr/bin/env bash
# Set-up and entry points of the kit on a Debian machine. Run it as yourself, with sudo
# available: sudo is used for the package manager only, and what it builds is yours. Run as
# root it works the same, and then needs no sudo, but what it builds is root's: a later run as
# a user stops and says how to take the build folder back.
#   ./kyvo.sh run             install what is missing, configure, build, run the robot program
#                             in the simulation build (examples/robot.cpp)
#   ./kyvo.sh run swerve      the same program in its swerve mode
#   ./kyvo.sh run diagnostics [PORT]  the same program's four devices for the desktop tool,
#                             until it is stopped (Ctrl+C)
#   ./kyvo.sh test            install what is missing, configure, build, run every test
#   ./kyvo.sh install PREFIX  install what is missing, configure, build the kit (libraries,
#                             device-model plug-ins, yarl_dump) and install it into PREFIX
#   ./kyvo.sh test-sanitize   the same tests in a second build with AddressSanitizer + UBSan
#   ./kyvo.sh test-tsan       the tests of threaded code under ThreadSanitizer (a third build)
#   ./kyvo.sh test-fuzz [s]   the fuzz targets (clang, libFuzzer + ASan/UBSan, build-fuzz/): for each,
#                             replay its committed corpus, then fuzz s seconds (default 5) from a fixed seed
#   ./kyvo.sh prebuild STAGE...  install what is missing and build what the given test-* stages run,
#                             without running it
#   ./kyvo.sh setup STAGE...  only install what the given test-* stages need
# Each installs only the packages it needs (the lists below) and builds only what it runs.
# KYVO_JOBS sets the number of parallel build and test jobs (default: every core), e.g.
# KYVO_JOBS=2 on a two-core CI machine; the tests run twice as many programs at once
# (KYVO_TEST_JOBS sets that number). KYVO_APT_LOCK_WAIT sets how many seconds the install
# step waits for another package manager run to release its lock (default 600).
set -euo pipefail
# A path the caller gives (the install prefix) is taken from where the command is given.
CALLER_DIR=$PWD
cd "$(dirname "$0")"

# The Debian packages each command needs; install_packages <list names...> installs those that
# are missing. Building and running the kit (`run`, `install`): the compiler and build tools,
# the libraries the kit builds on, and the JDK, whose jni.h the kit's Java natives compile
# against. pkg-config reads the .pc files the installed kit gives a C program.
RUN_PACKAGES=(cmake ninja-build g++ nlohmann-json3-dev libeigen3-dev libunits-cpp-dev
              openjdk-17-jdk-headless)
INSTALL_PACKAGES=(pkg-config)
# The test programs and what they run: GoogleTest, pkg-config (the install test builds programs
# through it), curl (the diagnostics server's tests and the HTTP document's examples) and a
# headless browser that renders the self-test pages in test_selftest_browser.
TEST_PACKAGES=(libgtest-dev libgmock-dev pkg-config curl chromium)
# The benchmarks, which `test` compiles: Google Benchmark, the compressors the log-codec
# benchmark compares with (linked into that benchmark only) and wrk, which the diagnostics
# server's benchmark runs.
BENCH_PACKAGES=(libbenchmark-dev libzstd-dev zlib1g-dev wrk)
# clang with its sanitizer runtimes and libFuzzer: the fuzz targets, and the AddressSanitizer
# build (clang compiles the test programs about twice as fast as GCC at -O0, and lld links them
# about three times as fast as the default linker).
CLANG_PACKAGES=(clang libclang-rt-14-dev lld)
JOBS=${KYVO_JOBS:-$(nproc)}
# Test programs at once: twice the build jobs (KYVO_TEST_JOBS to set it). Most of them wait on
# their threads and simulated devices much of the time, so as many as there are cores would
# leave the cores mostly idle.
TEST_JOBS=${KYVO_TEST_JOBS:-$((JOBS * 2))}
APT_LOCK_WAIT=${KYVO_APT_LOCK_WAIT:-600}
# These builds exist to run the program or the tests: line tables (-g1) are all a failure's
# stack needs, and compile much faster than full debug information. The optimisation of each
# build type stays as it is. `run` and `test` share build/, so they configure it alike.
LINES_ONLY=(-DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1)
MAIN_BUILD=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")
# The fuzz targets run a fixed number of seconds: -O1 keeps them fast enough and compiles in
# about half the time of -O2.
# The AddressSanitizer build links with lld.
LLD_LINK=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)
FUZZ_BUILD=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")

# apt_get <args...>: apt-get that waits for the package manager's lock. On a fresh machine the
# daily upgrade runs soon after boot, and two of these commands may be started at once: a first
# try that does not wait tells whether another run holds the lock; then this says so, and apt
# waits for it up to APT_LOCK_WAIT seconds before it gives up.
apt_get() {
  local sudo="" err timeout status=0
  # What apt says when another run holds the lock: at once, and after waiting for it.
  local locked="Could not get lock|Unable to acquire the dpkg frontend lock"
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  err=$(mktemp)
  for timeout in 0 "$APT_LOCK_WAIT"; do
    if ((timeout > 0)); then
      echo "Another package manager run holds its lock: waiting for it, up to $APT_LOCK_WAIT s" \
        "(KYVO_APT_LOCK_WAIT): $(grep -m1 "Could not get lock" "$err" | sed 's/^E: //')" >&2
    fi
    status=0
    # Through env: sudo resets the environment, which would drop a variable set before it, and
    # apt would stop at a prompt.
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$timeout" "$@" 2>"$err" || status=$?
    ((status != 0)) && grep -qE "$locked" "$err" || break
  done
  cat "$err" >&2
  if ((status != 0)) && grep -qE "$locked" "$err"; then
    echo "Gave up after waiting $APT_LOCK_WAIT s for the package manager's lock: run the command" \
      "again once the other run has finished, or wait longer with KYVO_APT_LOCK_WAIT=SECONDS" >&2
  fi
  rm -f "$err"
  return $status
}

install_packages() {  # install_packages <array names...>
  local missing=() list p
  for list in "$@"; do
    local -n packages=$list
    for p in "${packages[@]}"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
        [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
    done
    unset -n packages
  done
  if ((${#missing[@]})); then
    # Without sudo only root can install them: say which are missing and how, rather than fail
    # on a command that is not there.
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "This command installs them with sudo, which is not on this machine. Install them as" \
        "root (su -c 'apt-get install ${missing[*]}'), then run it again. (Running this command as" \
        "root would install them too, but leaves root's files in build/, which a later run as" \
        "$(id -un) cannot write until root gives the folder back.)" >&2
      exit 1
    fi
    echo "Installing: ${missing[*]}"
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# own_build_dir <dir>: a build folder this user can build in. A command run as root (`sudo
# ./kyvo.sh run`) leaves root's files there, which a later run as the user cannot write: that
# run stops at once and says how to take the folder back, instead of failing deep in CMake.
own_build_dir() {
  local dir=$1 uid foreign
  uid=$(id -u)
  ((uid != 0)) && [ -e "$dir" ] || return 0
  foreign=$(find "$PWD/$dir" ! -uid "$uid" -print -quit 2>/dev/null)
  [ -z "$foreign" ] && return 0
  # As root: with sudo where the machine has it, else through su, which asks for root's password.
  local take remove
  if command -v sudo >/dev/null 2>&1; then
    take="with \`sudo chown -R \"\$USER\" $PWD/$dir\`" remove="\`sudo rm -rf $PWD/$dir\`"
  else
    take="as root with \`su -c 'chown -R $(id -un) $PWD/$dir'\` (this machine has no sudo)"
    remove="\`su -c 'rm -rf $PWD/$dir'\`"
  fi
  echo "$dir/ holds files of another user (root, after a run as root or with sudo?), such as" \
    "$foreign: this user cannot build there. Take it back $take, or remove it with $remove," \
    "then run this command again." >&2
  exit 1
}

build() {  # build <dir> [cmake args...]
  local dir=$1; shift
  own_build_dir "$dir"
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

# configure_main [cmake args...]: configures build/, which `run`, `install` and `test` share and
# configure alike. A first configuration for `run` or `install` leaves the tests and benchmarks
# out (their packages are the test command's); `test` turns them on, and a later `run` or
# `install` keeps them.
configure_main() {
  local parts=()
  own_build_dir build
  [ -e build/CMakeCache.txt ] || parts=(-DKYVO_BUILD_TESTS=OFF -DKYVO_BUILD_BENCH=OFF)
  cmake -S . -B build -G Ninja "${MAIN_BUILD[@]}" "${parts[@]}" "$@" >/dev/null
}

run_tests() {  # run_tests <dir>
  ctest --test-dir "$1" -j "$TEST_JOBS" --output-on-failure --timeout 300
}

# run_each <jobs> <run> <report> <items...>: `<run> <item> <log>` for every item, <jobs> at a
# time, each with its output in a log of its own (most of these programs wait on their threads
# or run on one core, so one at a time would leave cores idle). Then, in the items' order, `<report>
# <item> <log>` for each that passed and the whole log of each that failed; fails if one did.
run_each() {
  local parallel=$1 run=$2 report=$3; shift 3
  local logs i=0 item failed=0
  logs=$(mktemp -d)
  for item in "$@"; do
    while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
    ( if "$run" "$item" "$logs/$i.log"; then :; else touch "$logs/$i.failed"; fi ) &
    i=$((i + 1))
  done
  wait
  i=0
  for item in "$@"; do
    if [ -e "$logs/$i.failed" ]; then
      echo "== FAILED: $item"
      cat "$logs/$i.log"
      failed=1
    else
      "$report" "$item" "$logs/$i.log"
    fi
    i=$((i + 1))
  done
  rm -rf "$logs"
  return $failed
}

# The programs ThreadSanitizer runs: those whose code runs threads of its own (primitives, buses,
# heartbeat, engines). One per line (tests/<area>/test_<area> for a folder with a CMakeLists.txt
# of its own); they start in this order, JOBS at a time (under ThreadSanitizer that keeps the
# cores about two-thirds busy, and more at once ran a test out of time; CI builds the later
# stages behind them), so the longest come first (seconds
# each under ThreadSanitizer on two loaded cores: diagnostics_sim 276, swerve_sim 62,
# update_frequencies_virtual 58, log_writer 55, diagnostics 52, the others 31 or less). A program
# followed by :N runs as N processes, each taking every N-th test case (GoogleTest's sharding).
TSAN_TESTS=(
  diagnostics_sim/test_diagnostics_sim:4
  swerve_sim/test_swerve_sim
  test_update_frequencies_virtual
  test_log_writer
  test_diagnostics
  shutdown/test_shutdown
  test_busmgr
  test_signal_logger
  test_adapters
  device_api_sim/test_device_api_sim
  mechanisms/test_mechanisms
  test_socketcan
  sim/test_sim
  test_signalread
  test_music
  legacy_ostrel_imu/test_legacy_ostrel_imu
  threading/test_threading
  test_nsm
  music_sim/test_music_sim
)
# The fuzz targets: every fuzz/<name>_fuzz.cpp is a target fuzz_<name> with its corpus in
# fuzz/corpus/<name>/.
FUZZ_TARGETS=()
for f in fuzz/*_fuzz.cpp; do n=${f#fuzz/}; FUZZ_TARGETS+=("${n%_fuzz.cpp}"); done
# The ThreadSanitizer build's targets, and the runs: <program> or <program>:<shard>/<shards>.
TSAN_TARGETS=()
TSAN_RUNS=()
for t in "${TSAN_TESTS[@]}"; do
  program=${t%%:*}
  TSAN_TARGETS+=("${program##*/}")
  if [[ $t == *:* ]]; then
    for ((shard = 0; shard < ${t##*:}; shard++)); do TSAN_RUNS+=("$program:$shard/${t##*:}"); done
  else
    TSAN_RUNS+=("$program")
  fi
done

# packages_<stage>: installs what the test stage needs; build_<stage>: that, then builds what
# it runs.
packages_test_sanitize() { install_packages RUN_PACKAGES TEST_PACKAGES CLANG_PACKAGES; }
packages_test_tsan() { install_packages RUN_PACKAGES TEST_PACKAGES; }
packages_test_fuzz() { install_packages RUN_PACKAGES CLANG_PACKAGES; }
build_test_sanitize() {
  packages_test_sanitize
  CC=clang CXX=clang++ build build-asan -DCMAKE_BUILD_TYPE=Debug "${LINES_ONLY[@]}" -DKYVO_SANITIZE=address,undefined -DKYVO_BUILD_BENCH=OFF \
    -DKYVO_TESTS_WHOLE_PROGRAMS=ON "${LLD_LINK[@]}"
}
build_test_tsan() {
  packages_test_tsan
  own_build_dir build-tsan
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug "${LINES_ONLY[@]}" -DKYVO_SANITIZE=thread -DKYVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-tsan -j "$JOBS" --target "${TSAN_TARGETS[@]}"
}
build_test_fuzz() {
  packages_test_fuzz
  own_build_dir build-fuzz
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${FUZZ_BUILD[@]}" -DKYVO_BUILD_FUZZ=ON \
    -DKYVO_SANITIZE=address,undefined -DKYVO_BUILD_TESTS=OFF -DKYVO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$JOBS" --target "${FUZZ_TARGETS[@]/#/fuzz_}"
}

case "${1:-}" in
  run)
    install_packages RUN_PACKAGES
    # The main program and what it loads and runs; no test or benchmark is built for it. It
    # writes its signal logs below build/.
    configure_main
    cmake --build build -j "$JOBS" --target robot
    ./build/examples/robot "${@:2}"
    ;;
  install)
    if [ $# -ne 2 ] || [ -z "$2" ]; then
      echo "usage: $0 install PREFIX" >&2
      exit 2
    fi
    prefix=$2
    [[ $prefix == /* ]] || prefix=$CALLER_DIR/$prefix
    install_packages RUN_PACKAGES INSTALL_PACKAGES
    # Everything `cmake --install` installs, whatever the build built before: the libraries and
    # plug-ins the install rules list, and the command-line tools.
    configure_main
    mapfile -t kit < build/kyvo_install/libraries.txt
    cmake --build build -j "$JOBS" --target "${kit[@]}" yarl_dump
    cmake --install build --prefix "$prefix"
    ;;
  test)
    install_packages RUN_PACKAGES TEST_PACKAGES BENCH_PACKAGES
    # Each test program is one CTest test: a process per test case costs more than most cases
    # take to run; a failure's output still names each failing case.
    build build "${MAIN_BUILD[@]}" -DKYVO_BUILD_TESTS=ON -DKYVO_BUILD_BENCH=ON -DKYVO_TESTS_WHOLE_PROGRAMS=ON
    # The benchmarks are compiled, not run, so that a change that breaks one fails here. They
    # link the libraries just built: only their own sources are compiled, at the lowest priority
    # while the tests run (which leave the cores mostly idle, waiting on their threads and
    # simulated devices). What that build has not finished when the tests end (on a busy
    # machine the lowest priority gets next to nothing) is built then, at normal priority. The
    # command ends with the tests' verdict; a benchmark that did not build is shown after it
    # and fails the command.
    bench_log=$(mktemp)
    set -m  # the build in a process group of its own, which can be stopped whole
    nice -n 19 cmake --build build -j "$JOBS" --target benchmarks >/dev/null 2>&1 &
    bench=$!
    set +m
    trap 'kill -- -"$bench" 2>/dev/null || true; rm -f "$bench_log"' EXIT
    status=0
    run_tests build || status=$?
    kill -- -"$bench" 2>/dev/null || true
    wait "$bench" 2>/dev/null || true
    if ! cmake --build build -j "$JOBS" --target benchmarks >"$bench_log" 2>&1; then
      echo "The benchmarks did not build:" >&2
      cat "$bench_log" >&2
      status=1
    fi
    exit "$status"
    ;;
  test-sanitize)
    build_test_sanitize
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan
    ;;
  test-tsan)
    build_test_tsan
    tsan_run() {
      local shards=1 shard=0
      if [[ $1 == *:* ]]; then shard=${1#*:} shards=${shard#*/} shard=${shard%/*}; fi
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        "./build-tsan/tests/${1%%:*}" --gtest_brief=1 >"$2" 2>&1
    }
    tsan_report() { echo "== ThreadSanitizer: $1"; cat "$2"; }
    run_each "$JOBS" tsan_run tsan_report "${TSAN_RUNS[@]}"
    ;;
  test-fuzz)
    build_test_fuzz
    # New inputs go to a scratch directory; the committed corpus is only read.
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    seconds=${2:-5}
    # Every committed input (seeds and the reproducers of past findings) once, then a short
    # run from a fixed seed: a regression fails here, a new random find does not.
    fuzz_run() {
      mkdir -p "$work/$1"
      ./build-fuzz/fuzz/fuzz_"$1" -rss_limit_mb=2048 fuzz/corpus/"$1"/* >"$2" 2>&1 &&
        ./build-fuzz/fuzz/fuzz_"$1" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -max_len=16384 -print_final_stats=1 "$work/$1" fuzz/corpus/"$1" >>"$2" 2>&1
    }
    fuzz_report() {
      echo "== libFuzzer: $1 (corpus, then $seconds s from seed 1)"
      grep -E '^(Executed|Done)' "$2" || true
    }
    run_each "$JOBS" fuzz_run fuzz_report "${FUZZ_TARGETS[@]}"
    ;;
  prebuild | setup)
    # Builds the test stages given without running them, or only installs what they need.
    step=build
    [ "$1" = setup ] && step=packages
    for stage in "${@:2}"; do
      case "$stage" in
        test-sanitize | test-tsan | test-fuzz) "${step}_${stage//-/_}" ;;
        *) echo "$0 $1: no test stage $stage" >&2; exit 2 ;;
      esac
    done
    ;;
  *)
    echo "usage: $0 run [swerve | diagnostics [PORT]] | test | install PREFIX | test-sanitize | test-tsan | test-fuzz [seconds] | prebuild STAGE... | setup STAGE..." >&2
    exit 2
    ;;
esac
