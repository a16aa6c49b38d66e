#!/usr/bin/env bash
# Tries the program out on this machine alone: starts the fake messaging server on port 8787 with
# a LiveKit server for calls and a small seeded world, says how to log in, starts the local variant
# (build/src/velmor-desktop-local) against it and stops the server when the program ends, also on
# Ctrl-C. Arguments go to the program. `scripts/run.sh --local` sets up and builds, then runs this.
# The server's world lives only as long as the server, so each run gives the program a fresh
# profile of its own (a temporary data folder, removed at the end): a profile kept from an earlier
# run would hold that world's session and chats, which the new server does not know.
set -euo pipefail
root="${VELMOR_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
build="${VELMOR_BUILD:-$root/build}"
program="$build/src/velmor-desktop-local"
if [[ ! -x "$program" ]]; then
  echo "run: $program is not built (scripts/build.sh builds it)" >&2
  exit 1
fi

# The end-to-end tests on this machine hold the same lock while their server uses the port. While
# this runs, the note names this process, so that a test run meanwhile does not wait for as long as
# the program stays open but stops at once and says why (tests/shell/port_lock.sh).
port_note="${VELMOR_TRY_OUT_NOTE:-/tmp/velmor-port-8787.try-out}"
exec {port_lock}>/tmp/velmor-port-8787.lock
if ! flock -n "$port_lock"; then
  holder="$(cat "$port_note" 2>/dev/null)"
  if [[ "$holder" =~ ^[0-9]+$ ]] && grep -qa run-local "/proc/$holder/cmdline" 2>/dev/null; then
    echo "run: port 8787 is held by a try-out of the program that is still running (scripts/run-local.sh," \
      "process $holder): quit it (close its window or use its tray menu) or press Ctrl-C in its" \
      "terminal (or: kill $holder); waiting until it ends"
  else
    echo "run: a test is using port 8787; waiting until it is done"
  fi
  flock "$port_lock"
fi
echo "$$" >"$port_note"

log="$(mktemp -t velmor-local-server.XXXXXX)"
profile="$(mktemp -d -t velmor-local-profile.XXXXXX)"
server_pid=""
echo_pid=""
stop_server() {
  if [[ -n "$echo_pid" ]]; then kill "$echo_pid" 2>/dev/null || true; fi
  if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
    echo "run: stopping the fake server"
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$log" "$profile"
  if [[ "$(cat "$port_note" 2>/dev/null)" == "$$" ]]; then rm -f "$port_note"; fi
}
trap stop_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# node itself (not npx), so that the signal reaches the server, which then stops its LiveKit server.
(cd "$root/tests" && VELMOR_BUILD="$build" exec node --import tsx server/main.ts --port 8787 --livekit --seed) >"$log" 2>&1 &
server_pid=$!
for ((waited = 0; ; waited++)); do
  if grep -q '^fake server listening' "$log"; then break; fi
  if ! kill -0 "$server_pid" 2>/dev/null || ((waited > 600)); then
    cat "$log" >&2
    echo "run: the fake server did not start (is port 8787 taken by another program?)" >&2
    exit 1
  fi
  sleep 0.1
done
cat "$log"
phone="$(sed -n 's/^seeded a small world: log in with \(+[0-9]*\)$/\1/p' "$log")"
cat <<EOF

The program starts against the fake server with a small world: a few people, chats and messages.
To log in: under the QR code choose to log in by phone number (the KY / RU / EN switch at the top
changes the language), type ${phone#+996} after +996 and go on. The server then prints the code
to type as "fake server: code for $phone is NNNNNN" below.
Chats are encrypted end to end, as in production. The world is new on every run, and so is the
program's profile. Quitting the program (its tray menu, or Ctrl-C here) also stops the server.

EOF
# What the server says from now on (the login codes) shows here.
tail -n 0 -f --pid="$server_pid" "$log" &
echo_pid=$!

# Chromium's sandbox refuses to run as root; a desktop user never runs the program as root.
if [[ "$(id -u)" == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
status=0
XDG_DATA_HOME="$profile" "$program" "$@" {port_lock}>&- || status=$?
exit "$status"
