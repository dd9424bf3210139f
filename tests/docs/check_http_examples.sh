#!/usr/bin/env bash
# Runs every `curl` example of docs/diagnostics-http.md, in the document's order, against the
# program it was written for (`robot diagnostics`, the four devices the document names), and
# compares each answer with the one the document shows. A "…" in a shown answer stands for any
# text; the values that change with the build or the run (the build's date and time, a
# device's date of manufacture) are compared by their form. The program runs on a free port,
# which replaces the document's 1250. The examples run in a folder of the test's own.
#   check_http_examples.sh PROGRAM DOC
set -uo pipefail
program=$1
doc=$2
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  echo "--- the program's output:" >&2
  cat "$work/program.log" >&2
  exit 1
}

(cd "$work" && exec "$program" diagnostics 0) >"$work/program.log" 2>&1 &
pid=$!
# The server opens 5 s after the start and names the port it took.
port=
for _ in $(seq 1 600); do
  port=$(grep -o "running on port: [0-9]*" "$work/program.log" | grep -o "[0-9]*$")
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended before its server opened"
  sleep 0.1
done
[ -n "$port" ] || fail "the server did not open within 60 s"
# Port 0 is no port the program opens: it says that the system picks a free one.
grep -q "opens port 0 " "$work/program.log" && fail "the program announced port 0 as the port it opens"
grep -q "opens a free port" "$work/program.log" || fail "the program did not say that it opens a free port"
url="http://localhost:$port/"
# Device actions answer -120 until the server's first listing has found the devices.
for _ in $(seq 1 600); do
  listed=$(curl -s "$url?action=getdevices" | grep -o '"ID":[0-9]*,"ManDate"' | sort -u | wc -l)
  [ "$listed" -ge 4 ] && break
  sleep 0.1
done
[ "$listed" -ge 4 ] || fail "the server did not list the four devices within 60 s"

# The values that change with the build or the run, as a shown answer has them and as any run
# may give them.
volatile() {
  sed -E 's/"Version":"[0-9.]+ \([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}, [0-9:]{8}\)"/"Version":"(build)"/g;
          s/Build:[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9:]{8}/Build:(build)/g;
          s/"ManDate":"[A-Z][a-z]{2} [0-9]{1,2}, [0-9]{4}"/"ManDate":"(date)"/g;
          s/^Content-Length: [0-9]+$/Content-Length: (length)/'
}

# matches <shown> <actual>: the actual line is the shown one, with any text where it shows "…"
# (written ", …" or "…, " between the elements of a list or an object).
matches() {
  local shown=$1 actual=$2 pattern="" piece rest
  rest=${shown//, …/…}
  rest=${rest//…, /…}
  while [[ $rest == *…* ]]; do
    piece=${rest%%…*}
    pattern+="$(printf '%q' "$piece")*"
    rest=${rest#*…}
  done
  [ -n "$rest" ] && pattern+=$(printf '%q' "$rest")
  eval "[[ \$actual == $pattern ]]"
}

examples=0
compared=0
state=text
commands=""
shown=()
run_example() {
  local output line i
  examples=$((examples + 1))
  # An example makes its files where the user can write (here, the test's own folder): the
  # machine-wide folders under /tmp hold what any user, or root, left there.
  [[ $commands == */tmp/* ]] && fail "example $examples uses a machine-wide folder under /tmp:
$commands"
  output=$(cd "$work" && bash -c "${commands//localhost:1250/localhost:$port}" 2>&1 | tr -d '\r' | sed '/^$/d' | volatile)
  ((${#shown[@]})) || return 0
  compared=$((compared + 1))
  mapfile -t got <<<"$output"
  if ((${#got[@]} != ${#shown[@]})); then
    fail "example $examples gave ${#got[@]} lines, the document shows ${#shown[@]}:
$commands
--- shown:
$(printf '%s\n' "${shown[@]}")
--- got:
${output:0:3000}"
  fi
  for i in "${!shown[@]}"; do
    line=$(printf '%s\n' "${shown[$i]}" | volatile)
    matches "$line" "${got[$i]}" || fail "example $examples, line $((i + 1)):
$commands
--- shown:
$line
--- got:
${got[$i]:0:3000}"
  done
}

pending=0
while IFS= read -r line || [ -n "$line" ]; do
  case $state in
    text)
      if [ "$line" = '```sh' ]; then
        ((pending)) && run_example
        pending=0
        state=command
        commands=""
        shown=()
      elif ((pending)) && [[ $line == '```'* ]]; then
        state=answer
      elif ((pending)) && [ -n "$line" ]; then
        # Text after a command: it has no answer shown.
        run_example
        pending=0
      fi
      ;;
    command)
      if [ "$line" = '```' ]; then
        state=text
        pending=1
      else
        commands+="$line"$'\n'
      fi
      ;;
    answer)
      if [ "$line" = '```' ]; then
        run_example
        pending=0
        state=text
      else
        shown+=("$line")
      fi
      ;;
  esac
done <"$doc"
((pending)) && run_example
((examples > 0)) || fail "no example found in $doc"
kill -0 "$pid" 2>/dev/null || fail "the program ended while the examples ran"
echo "$examples examples run, $compared answers compared with the document"
