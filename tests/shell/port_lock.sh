#!/usr/bin/env bash
# Runs a command while holding the machine-wide lock on port 8787, which the local variant's
# server uses. Test runs of the worktrees on this machine take turns on it; a try-out of the program
# (scripts/run-local.sh) holds it for as long as the user keeps the program open, so then this ends
# at once and names the try-out instead of waiting (and running into the test's time-out). Ends
# with the command's status.
#   tests/shell/port_lock.sh COMMAND [ARGUMENTS...]
set -uo pipefail
note="${VELMOR_TRY_OUT_NOTE:-/tmp/velmor-port-8787.try-out}"
exec {lock}<>/tmp/velmor-port-8787.lock
until flock -w 1 "$lock"; do
  holder="$(cat "$note" 2>/dev/null)"
  if [[ "$holder" =~ ^[0-9]+$ ]] && grep -qa run-local "/proc/$holder/cmdline" 2>/dev/null; then
    echo "port 8787 is held by a try-out of the program (scripts/run-local.sh, process $holder):" \
      "quit the program or press Ctrl-C in its terminal, then run the tests again" >&2
    exit 1
  fi
done
# Only this process holds the lock: the command runs without the lock's descriptor, so that a
# process it leaves behind (a virtual X server of a killed journey) cannot keep the port locked
# for everyone; when this process ends, the lock is free.
"$@" {lock}>&- <&0 &
command_pid=$!
trap 'kill -TERM "$command_pid" 2>/dev/null' TERM INT HUP
status=0
while kill -0 "$command_pid" 2>/dev/null; do
  wait "$command_pid"
  status=$?
done
exit "$status"
