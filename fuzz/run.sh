#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS seconds, side
# by side, on a copy of its seed corpus in fuzz/corpus-work/; each target's
# output is shown once it has ended.
# Exits non-zero when a target finds a crash, a failed check, a leak, a
# timeout or runs out of memory; the input that did it is kept in
# fuzz/corpus-work/findings/.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
cd "$(dirname "$0")/.."

build=build-fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DNATJOIN_FUZZ=ON -DNATJOIN_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target fuzz_run fuzz_readers

work=fuzz/corpus-work
mkdir -p "$work/findings"
# The runs' temporary directories go here, so that a crash leaves none in /tmp.
TMPDIR=$(mktemp -d "$PWD/$work/tmp.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

# Runs target $1 on its corpus, its output in $work/$1.log.
fuzz() {
  local target=$1 corpus="$work/$1"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  "$build/fuzz_$target" "$corpus" -dict=fuzz/natjoin.dict -max_total_time="$seconds" \
    -max_len=4096 -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$target-" >"$work/$target.log" 2>&1
}

targets=(run readers)
pids=()
for target in "${targets[@]}"; do
  fuzz "$target" &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  target=${targets[i]}
  found=0
  wait "${pids[i]}" || found=$?
  echo "== fuzz_$target for $seconds seconds"
  cat "$work/$target.log"
  if ((found != 0)); then
    echo "fuzz_$target found a fault; the input is in $work/findings/" >&2
    status=1
  fi
done
exit "$status"
