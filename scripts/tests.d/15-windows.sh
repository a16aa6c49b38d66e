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
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
  /usr/lib/wine/wineserver -w
fi
xvfb-run -a -s "-screen 0 1024x768x24" ctest --test-dir "$VELMOR_BUILD/windows" --output-on-failure
status=$?
/usr/lib/wine/wineserver -k 2>/dev/null  # this prefix's server only
exit $status
