#!/usr/bin/env bash
# `scripts/run.sh --local` after its build (scripts/run-local.sh), with a stand-in for the program:
# the terminal says which number to type and shows the code the server prints, and that code logs
# the number in to a world with chats; the server stops when the program ends, also on Ctrl-C.
set -uo pipefail
root="$VELMOR_ROOT"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
passed=0
failed=0
fail() {
  failed=$((failed + 1))
  echo "run-local: FAILED $1"
  sed 's/^/    /' "$tmp/out" 2>/dev/null
}

# The stand-in program asks the server for a login code, notes its environment, then waits for
# the file "quit" and ends with status 3.
mkdir -p "$tmp/build/src"
cat >"$tmp/build/src/velmor-desktop-local" <<EOF
#!/usr/bin/env bash
echo "sandbox=\${QTWEBENGINE_DISABLE_SANDBOX:-} args=\$*" >"$tmp/program"
node -e 'fetch("http://127.0.0.1:8787/v1/auth/otp/request", { method: "POST", headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ phone: "+996555123456" }) }).then((r) => process.exit(r.ok ? 0 : 1))' || exit 1
touch "$tmp/asked"
while [[ ! -e "$tmp/quit" ]]; do sleep 0.1; done
exit 3
EOF
chmod +x "$tmp/build/src/velmor-desktop-local"

# Starts run-local.sh as a terminal would run it: in a process group of its own (job control).
start_run() {
  rm -f "$tmp/asked" "$tmp/quit" "$tmp/program"
  set -m
  env -u QTWEBENGINE_DISABLE_SANDBOX VELMOR_ROOT="$root" VELMOR_BUILD="$tmp/build" \
    bash "$root/scripts/run-local.sh" --hidden >"$tmp/out" 2>&1 &
  run_pid=$!
  set +m
  for ((i = 0; i < 900; i++)); do
    [[ -e "$tmp/asked" ]] && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

# After the run: the port lock is free within 10 s (the server held it) and nothing listens on the port.
server_gone() {
  (
    exec {lock}>/tmp/velmor-port-8787.lock
    flock -w 10 "$lock" || exit 1
    ! (exec 3<>/dev/tcp/127.0.0.1/8787) 2>/dev/null
  )
}

if start_run; then
  code="$(sed -n 's/^fake server: code for +996555123456 is \([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)"
  for ((i = 0; i < 50 && ${#code} == 0; i++)); do
    sleep 0.1
    code="$(sed -n 's/^fake server: code for +996555123456 is \([0-9]*\).*/\1/p' "$tmp/out" | tail -n 1)"
  done
  chats="$(node -e '
    const post = (path, body) => fetch("http://127.0.0.1:8787" + path, { method: "POST",
      headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
    post("/v1/auth/otp/verify", { phone: "+996555123456", code: process.argv[1] })
      .then((r) => r.json())
      .then((login) => fetch("http://127.0.0.1:8787/v1/chats", { headers: { Authorization: "Bearer " + login.access_token } }))
      .then((r) => r.json())
      .then((list) => console.log(list.chats.length), () => console.log(0));
  ' "$code")"
  if grep -q 'type 555123456 after +996' "$tmp/out" && [[ "$chats" -ge 4 ]] &&
     grep -qx 'sandbox=1 args=--hidden' "$tmp/program" 2>/dev/null; then
    passed=$((passed + 1))
  else
    fail "the terminal names the number, shows the code that logs it in (chats: $chats), the program runs as root"
  fi
  touch "$tmp/quit"
  wait "$run_pid"
  status=$?
  if [[ "$status" == 3 ]] && server_gone; then passed=$((passed + 1)); else fail "the program's end (status $status) stops the server"; fi
else
  fail "the program starts once the server is up"
  touch "$tmp/quit"
  wait "$run_pid"
fi

if start_run; then
  kill -INT -- "-$run_pid"
  wait "$run_pid"
  status=$?
  if [[ "$status" != 0 ]] && server_gone; then passed=$((passed + 1)); else fail "Ctrl-C (status $status) stops the server"; fi
else
  fail "the program starts again after the first run"
  kill -- "-$run_pid" 2>/dev/null
fi

echo "run-local: $passed passed, $failed failed"
((failed == 0))
