#!/usr/bin/env bash
# The swerve program paused whole for 100 ms in the middle of its drive, as a machine that holds
# every thread at once (a virtual machine's pause) does: the odometry passes that the pause made
# fail are held back by the machine, which the devices' frames show, so the program reports
# them as not checked, never as a failed check, and exits with 0.
#   paused_swerve.sh PROGRAM
set -uo pipefail
program=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$program" swerve >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -q "^swerve drivetrain:" "$out" && break
  sleep 0.1
done
sleep 1
kill -STOP "$pid"
sleep 0.1
kill -CONT "$pid"
wait "$pid"
status=$?
cat "$out"
failed=$(grep -o "passes ([0-9]* failed)" "$out" | grep -o "[0-9]* failed" | grep -o "^[0-9]*")
if ((status != 0)) || grep -q "FAILED" "$out" || [ -z "$failed" ]; then
  echo "the paused program failed a check or did not finish its drive (exit status $status)" >&2
  exit 1
fi
# A pass that failed is excused by the hold, and said to be.
if ((failed > 0)) && ! grep -q "^  not checked: every odometry pass found fresh signals ($failed failed, each while" "$out"; then
  echo "the paused program's $failed failed passes are not reported as held back" >&2
  exit 1
fi
echo "paused for 100 ms: $failed odometry passes failed, each held back"
