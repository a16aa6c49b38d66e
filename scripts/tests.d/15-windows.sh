#!/usr/bin/env bash
# The Windows side of the platform layer under Debian's Wine, in a Wine prefix of the build's own
# and on a virtual X server (the taskbar test needs a window). Built by scripts/build.d/40-windows.sh.
set -uo pipefail
export WINEPREFIX="$VELMOR_BUILD/wine-prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs .NET or an HTML engine.
export WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  echo "windows: creating the Wine prefix"
  # Bounded: a set-up that hangs fails here, saying what it waited for.
  timeout 300 /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  booted=$?
  timeout 300 /usr/lib/wine/wineserver -w
  if ((booted == 124 || $? == 124)); then
    echo "windows: FAILED: the Wine prefix's set-up (wineboot, then wineserver -w) did not end within 300 s"
    /usr/lib/wine/wineserver -k 2>/dev/null
    exit 1
  fi
fi
# A test without a time limit of its own gets one: a hang fails with CTest's line naming the test.
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir "$VELMOR_BUILD/windows" --output-on-failure --timeout 300
status=$?
/usr/lib/wine/wineserver -k 2>/dev/null  # this prefix's server only
exit $status
