#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly: WINEDEBUG=-all unless set. The
# Wine prefix is WINEPREFIX when set, else one of this user's own in the
# temporary folder; a new prefix is set up once, under a lock, so that tests
# started side by side do not set it up twice.
set -euo pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/natjoin-wine-$(id -u)}
wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine && -x /usr/lib/wine/wine64 ]]; then
  wine=/usr/lib/wine/wine64
fi
if [[ -z $wine ]]; then
  echo "wine-run.sh: Wine is not installed (Debian: apt-get install wine64)" >&2
  exit 127
fi
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
      "$wine" wineboot --init >/dev/null 2>&1 || true
      wineserver -w 2>/dev/null || true
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
