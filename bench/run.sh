#!/usr/bin/env bash
# Builds natjoin in Release (build-release/), installs the peers that are
# missing, then runs bench.py, which prints the table of figures and the
# targets. bench.py installs DuckDB's npm package itself when node and npm
# are there. Arguments are passed on to bench.py (see bench/bench.py
# --help). Not a test: CI does not run it.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v sqlite3 >/dev/null || missing+=(sqlite3)
command -v mlr >/dev/null || missing+=(miller)
command -v csvjoin >/dev/null || missing+=(csvkit)
command -v python3 >/dev/null || missing+=(python3)
[[ -x /usr/bin/time ]] || missing+=(time)
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
if ((${#missing[@]})); then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=OFF >/dev/null
cmake --build build-release -j2 --target natjoin one_hash

python3 bench/bench.py --natjoin build-release/natjoin --work build-release/bench "$@"
