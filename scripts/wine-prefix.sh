#!/usr/bin/env bash
# The private Wine prefix in which the Windows build's tests run.
#   start  make the prefix when it is missing (wineboot -i), then keep a
#          wineserver running for it (wineserver -p), so that each test
#          program starts in a fraction of a second
#   stop   end that prefix's wineserver and the programs it still runs
# WINEPREFIX names the prefix (the win64 test preset sets it inside the build
# folder); DLL overrides keep Wine from offering to install .NET and Gecko.
set -euo pipefail
: "${WINEPREFIX:?set WINEPREFIX to the private prefix}"
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

case "${1:-}" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      mkdir -p "$WINEPREFIX"
      wineboot -i </dev/null >/dev/null 2>&1
      # Let the set-up's own server finish its work and end before the
      # lasting one starts.
      wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    # Wine's null display driver: windows, boxes and dialogs exist and can be
    # found and driven by another program, with no X server at all.
    if ! grep -q '"Graphics"="null"' "$WINEPREFIX/user.reg" 2>/dev/null; then
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
      wineserver -w </dev/null >/dev/null 2>&1 || true
    fi
    # The server, and the services the first program starts with it, get
    # their own standard streams: started by a test they would inherit its
    # output pipe and keep whoever reads it (ctest) waiting for its end.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wine wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
