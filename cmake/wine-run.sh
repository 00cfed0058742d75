#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly: WINEDEBUG=-all unless set. The
# Wine prefix is WINEPREFIX when set, else one of this user's own in the
# temporary folder.
#
# The prefix's Wine server, and the services Wine starts beside it, are
# started once, under a lock, with output of their own (WINEPREFIX/wine-run.log),
# and stay up until "wineserver -k": started by the program's own wine they
# would inherit its standard error, and whoever reads that (ctest) would see
# the program end only once they had. A new prefix is set up the same once.
#
# Usage: wine-run.sh PROGRAM [ARGUMENT...]   runs PROGRAM
#        wine-run.sh --start                 only starts the server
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
mkdir -p "$WINEPREFIX"
(
  flock 9
  # Status 0: a new server, whose session wineboot begins (and sets up a new
  # prefix); 2: one is up, with its services. They must not hold the lock.
  if wineserver -p </dev/null >>"$WINEPREFIX/wine-run.log" 2>&1 9>&-; then
    "$wine" wineboot --init </dev/null >>"$WINEPREFIX/wine-run.log" 2>&1 9>&- || true
  fi
) 9>"$WINEPREFIX.lock"
if [[ ${1:-} == --start ]]; then
  exit 0
fi
exec "$wine" "$@"
