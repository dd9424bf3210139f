#!/usr/bin/env bash
# Set-up and entry points of the kit on a Debian machine (run as root, or with sudo on PATH).
#   ./kyvo.sh run             install what is missing, configure, build, run the robot program
#                             in the simulation build (examples/sim_robot.c)
#   ./kyvo.sh test            install what is missing, configure, build, run every test
#   ./kyvo.sh test-sanitize   the same tests in a second build with AddressSanitizer + UBSan
#   ./kyvo.sh test-tsan       the tests of threaded code under ThreadSanitizer (a third build)
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libeigen3-dev libunits-cpp-dev
          libgtest-dev libgmock-dev libbenchmark-dev openjdk-17-jdk-headless)
JOBS=${KYVO_JOBS:-$(nproc)}

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

build() {  # build <dir> [cmake args...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run_tests() {  # run_tests <dir>
  ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 300
}

case "${1:-}" in
  run)
    install_packages
    build build
    ./build/examples/sim_robot
    ;;
  test)
    install_packages
    build build
    run_tests build
    ;;
  test-sanitize)
    install_packages
    build build-asan -DCMAKE_BUILD_TYPE=Debug -DKYVO_SANITIZE=address,undefined -DKYVO_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan
    ;;
  test-tsan)
    install_packages
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKYVO_SANITIZE=thread -DKYVO_BUILD_BENCH=OFF >/dev/null
    # The programs whose code runs threads of its own: primitives, buses, heartbeat, engines.
    TSAN_TESTS=(threading/test_threading test_busmgr test_socketcan test_signalread test_adapters test_nsm
                sim/test_sim)
    TSAN_TESTS+=(test_update_frequencies_virtual)
    TSAN_TESTS+=(device_api_sim/test_device_api_sim)
    cmake --build build-tsan -j "$JOBS" --target "${TSAN_TESTS[@]##*/}"
    for t in "${TSAN_TESTS[@]}"; do
      echo "== ThreadSanitizer: $t"
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 "./build-tsan/tests/$t" --gtest_brief=1
    done
    ;;
  *)
    echo "usage: $0 run | test | test-sanitize | test-tsan" >&2
    exit 2
    ;;
esac
