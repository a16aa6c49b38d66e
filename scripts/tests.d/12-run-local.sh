#!/usr/bin/env bash
# `scripts/run.sh --local` after its build (scripts/run-local.sh), with a stand-in for the program:
# the terminal says which number to type and shows the code the server prints, and that code logs
# the number in to a world with encrypted chats; the program gets a fresh profile on every run; a
# test waiting for the port meanwhile stops at once naming the try-out; the server stops when the
# program ends, also on Ctrl-C. Then the web build's skipping of unchanged inputs, with stand-ins.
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
echo "\$XDG_DATA_HOME" >"$tmp/profile"
ls -A "\$XDG_DATA_HOME" >"$tmp/profile-content"
echo fresh >"\$XDG_DATA_HOME/left-from-a-run"
node -e 'fetch("http://127.0.0.1:8787/v1/auth/otp/request", { method: "POST", headers: { "Content-Type": "application/json" },
  body: JSON.stringify({ phone: "+996555123456" }) }).then((r) => process.exit(r.ok ? 0 : 1))' || exit 1
touch "$tmp/asked"
while [[ ! -e "$tmp/quit" ]]; do sleep 0.1; done
exit 3
EOF
chmod +x "$tmp/build/src/velmor-desktop-local"
# The seeded world's devices are those of the real MLS module.
ln -s "${VELMOR_BUILD:-$root/build}/mls-wasm" "$tmp/build/mls-wasm"

# Starts run-local.sh as a terminal would run it: in a process group of its own (job control), and
# with Ctrl-C and Ctrl-\ doing what they do in a terminal. A suite started in the background
# (`nohup ... &`) inherits both signals ignored, and a shell cannot trap a signal that was ignored
# when it started.
start_run() {
  rm -f "$tmp/asked" "$tmp/quit" "$tmp/program" "$tmp/profile"
  set -m
  env --default-signal=INT,QUIT -u QTWEBENGINE_DISABLE_SANDBOX VELMOR_ROOT="$root" VELMOR_BUILD="$tmp/build" \
    VELMOR_TRY_OUT_NOTE="$tmp/try-out" \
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

# Waits up to $2 seconds for the run to end and sets `status` to its exit status. A run still going
# then is stopped with its processes (SIGTERM, which it stops the server on, then SIGKILL), and the
# status says what was awaited.
await_run() {
  local what="$1" limit="$2" i
  for ((i = 0; i < limit * 10; i++)); do
    if ! kill -0 "$run_pid" 2>/dev/null; then
      wait "$run_pid"
      status=$?
      return 0
    fi
    sleep 0.1
  done
  kill -TERM -- "-$run_pid" 2>/dev/null
  for ((i = 0; i < 50 && $(pgrep -c -g "$run_pid") > 0; i++)); do sleep 0.1; done
  kill -KILL -- "-$run_pid" 2>/dev/null
  wait "$run_pid"
  status="none: the run was still going after $limit s of waiting for $what"
  return 1
}

# After the run: within 10 s no process of the run is left (the fake server, its LiveKit server,
# the terminal echo), so none holds the port or its lock. Other worktrees' tests take the lock as
# soon as it is free, so the lock itself says nothing about this run.
server_gone() {
  for ((i = 0; i < 100; i++)); do
    pgrep -g "$run_pid" >/dev/null || return 0
    sleep 0.1
  done
  pgrep -a -g "$run_pid"
  return 1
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
      .then(async (list) => {
        // How many of the chats are encrypted: the delivery service holds a group for them.
        const groups = await Promise.all(list.chats.map((chat) =>
          fetch("http://127.0.0.1:8787/test/mls/chats/" + chat.id).then((r) => r.json()).then((state) => state.group !== null)));
        console.log(list.chats.length, groups.filter(Boolean).length);
      }, () => console.log(0, 0));
  ' "$code")"
  read -r chats encrypted <<<"$chats"
  if grep -q 'type 555123456 after +996' "$tmp/out" && [[ "$chats" -ge 4 ]] &&
     grep -qx 'sandbox=1 args=--hidden' "$tmp/program" 2>/dev/null; then
    passed=$((passed + 1))
  else
    fail "the terminal names the number, shows the code that logs it in (chats: $chats), the program runs as root"
  fi
  if [[ "$encrypted" == "$chats" ]]; then passed=$((passed + 1)); else fail "every seeded chat is encrypted ($encrypted of $chats have a group)"; fi

  # A test waiting for the port while the try-out holds it ends at once, naming the try-out.
  started=$SECONDS
  VELMOR_TRY_OUT_NOTE="$tmp/try-out" timeout 20 bash "$root/tests/shell/port_lock.sh" touch "$tmp/test-ran" 2>"$tmp/lock-err"
  lock_status=$?
  if [[ "$lock_status" == 1 && ! -e "$tmp/test-ran" ]] && ((SECONDS - started <= 5)) &&
     grep -q "held by a try-out of the program (scripts/run-local.sh, process [0-9]*)" "$tmp/lock-err"; then
    passed=$((passed + 1))
  else
    fail "a test run meanwhile stops at once naming the try-out (status $lock_status after $((SECONDS - started)) s: $(cat "$tmp/lock-err"))"
  fi
  # A second try-out meanwhile says that the first holds the port, and how to end it. It runs in
  # a session of its own, so that it ends with everything it started before it could take the
  # lock (the machine's other test runs wait for it).
  : >"$tmp/second-out"
  env -u QTWEBENGINE_DISABLE_SANDBOX VELMOR_ROOT="$root" VELMOR_BUILD="$tmp/build" VELMOR_TRY_OUT_NOTE="$tmp/try-out" \
    setsid bash "$root/scripts/run-local.sh" >"$tmp/second-out" 2>&1 &
  second_pid=$!
  for ((i = 0; i < 100; i++)); do
    grep -q 'waiting until' "$tmp/second-out" && break
    sleep 0.1
  done
  kill -KILL -- "-$second_pid" 2>/dev/null || kill -KILL "$second_pid" 2>/dev/null
  wait "$second_pid" 2>/dev/null
  if grep -q "port 8787 is held by a try-out of the program that is still running (scripts/run-local.sh, process $run_pid)" "$tmp/second-out" &&
     grep -q "press Ctrl-C in its terminal (or: kill $run_pid)" "$tmp/second-out"; then
    passed=$((passed + 1))
  else
    fail "a second try-out names the first one and how to end it: $(cat "$tmp/second-out")"
  fi
  first_profile="$(cat "$tmp/profile" 2>/dev/null)"
  touch "$tmp/quit"
  await_run "the program's end to stop the run" 30
  if [[ "$status" == 3 ]] && server_gone; then passed=$((passed + 1)); else fail "the program's end (status $status) stops the server"; fi
  if [[ ! -e "$tmp/try-out" ]]; then passed=$((passed + 1)); else fail "the try-out's note on the port is gone after it"; fi
else
  fail "the program starts once the server is up"
  touch "$tmp/quit"
  await_run "the run to end after a failed start" 30 || fail "the run ends after a failed start (status $status)"
fi

if start_run; then
  # The second run's program starts on an empty profile of its own; the first one's is gone.
  second_profile="$(cat "$tmp/profile" 2>/dev/null)"
  if [[ -n "${first_profile:-}" && -n "$second_profile" && "$first_profile" != "$second_profile" &&
        ! -e "$first_profile" && ! -s "$tmp/profile-content" ]]; then
    passed=$((passed + 1))
  else
    fail "a second run starts on a fresh profile (${first_profile:-}, then $second_profile holding: $(cat "$tmp/profile-content"))"
  fi
  kill -INT -- "-$run_pid"
  await_run "Ctrl-C to stop the run" 30
  if [[ "$status" != 0 ]] && server_gone && [[ ! -e "$second_profile" ]]; then
    passed=$((passed + 1))
  else
    fail "Ctrl-C (status $status) stops the server and removes the profile"
  fi
else
  fail "the program starts again after the first run"
  kill -- "-$run_pid" 2>/dev/null
fi

# The web build on a small tree with stand-ins for npm and npx that note each build and write its
# output: with nothing changed none of the three builds runs again; a changed source, a changed
# server address or a failed build make the next one build.
web_tree="$tmp/web-tree"
mkdir -p "$web_tree/web/node_modules" "$web_tree/mls/js" "$web_tree/config" "$web_tree/build/mls-wasm" "$web_tree/bin"
echo 'export const a = 1;' >"$web_tree/web/main.ts"
echo '{}' >"$web_tree/web/node_modules/.package-lock.json"
echo 'glue' >"$web_tree/mls/js/velmor_mls.js"
echo '{}' >"$web_tree/config/deployment.json"
echo 'module' >"$web_tree/build/mls-wasm/velmor_mls_bg.wasm"
# As the real build, the stand-in first generates the wire schema's code into the source tree.
printf '%s\n' '#!/usr/bin/env bash' '[[ -e "$STAND_IN_FAIL" ]] && exit 1' \
  'mkdir -p session/proto/gen && echo generated >session/proto/gen/ws_pb.ts' \
  'echo build >>"$STAND_IN_LOG"; mkdir -p dist && echo page >dist/index.html' >"$web_tree/bin/npm"
printf '%s\n' '#!/usr/bin/env bash' 'echo build >>"$STAND_IN_LOG"' \
  'while (($#)); do [[ "$1" == --outDir ]] && mkdir -p "$2" && echo page >"$2/index.html"; shift; done; exit 0' \
  >"$web_tree/bin/npx"
chmod +x "$web_tree/bin/npm" "$web_tree/bin/npx"
web_build() {
  rm -f "$tmp/builds"
  env PATH="$web_tree/bin:$PATH" VELMOR_ROOT="$web_tree" VELMOR_BUILD="$web_tree/build" STAND_IN_LOG="$tmp/builds" \
    STAND_IN_FAIL="$tmp/fail-build" "$@" bash "$root/scripts/build.d/20-web.sh" >/dev/null 2>&1
  echo "$? $(cat "$tmp/builds" 2>/dev/null | wc -l)"
}
first="$(web_build)"
again="$(web_build)"
echo 'export const a = 2;' >"$web_tree/web/main.ts"
changed="$(web_build)"
address="$(web_build VELMOR_API_BASE=http://127.0.0.1:9999)"
touch "$tmp/fail-build"
failing="$(web_build)"
rm "$tmp/fail-build"
after_failure="$(web_build)"
if [[ "$first" == "0 3" && "$again" == "0 0" && "$changed" == "0 3" && "$address" == "0 3" &&
      "$failing" == 1* && "$after_failure" == "0 3" ]]; then
  passed=$((passed + 1))
else
  fail "the web build runs only for changed inputs (status and builds: first $first, unchanged $again, source $changed, address $address, failing $failing, after it $after_failure)"
fi

echo "run-local: $passed passed, $failed failed"
((failed == 0))
