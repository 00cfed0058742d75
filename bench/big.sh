#!/usr/bin/env bash
# One-off run of natjoin on the join workload of gen.py at N = 100,000,000
# rows a relation (or the N given): about 5.0 GB of input, 9.2 GB of output
# and natjoin's scratch files beside them. Not part of bench.py's cases and
# not run by CI.
#
# Usage: bash bench/big.sh [N]
#
# Builds natjoin in Release (build-release/), refuses to start when the disk
# has less than about 300 bytes a row free (30 GB at N = 100,000,000), writes
# the input file alone into a new folder build-release/big-N.*/, runs natjoin there once
# under its default memory budget (NATJOIN_MEMORY removed from the
# environment) and prints its wall time, peak RSS and output size. The
# folder is removed on every exit, interrupted or not.
set -euo pipefail
cd "$(dirname "$0")/.."

n=${1:-100000000}
if [[ ! $n =~ ^[0-9]+$ ]]; then
  echo "usage: bash bench/big.sh [N]" >&2
  exit 2
fi
[[ -x /usr/bin/time ]] || { echo "big.sh: /usr/bin/time is missing (apt-get install time)" >&2; exit 1; }

mkdir -p build-release
need=$((n * 300))
free=$(($(df -Pk build-release | awk 'NR == 2 { print $4 }') * 1024))
gb() { awk -v b="$1" 'BEGIN { printf "%.2f GB", b / 1e9 }'; }
if ((free < need)); then
  echo "big.sh: only $(gb "$free") free under build-release/, N=$n needs about $(gb "$need"); not run" >&2
  exit 1
fi

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=OFF >/dev/null
cmake --build build-release -j2 --target natjoin >/dev/null
natjoin=$PWD/build-release/natjoin

# A folder of its own, so that two runs never share files.
dir=
trap '[[ -z $dir ]] || rm -rf "$dir"' EXIT
dir=$(mktemp -d "build-release/big-$n.XXXXXX")
trap 'exit 130' INT
trap 'exit 143' TERM

echo "# N=$n: writing $dir/natjoin.txt ($(gb "$free") free)" >&2
start=$(date +%s)
python3 bench/gen.py --natjoin-only join "$n" "$dir"
echo "# written in $(($(date +%s) - start)) s, $(gb "$(stat -c %s "$dir/natjoin.txt")"); running natjoin" >&2

status=0
(cd "$dir" && env -u NATJOIN_MEMORY /usr/bin/time -f '%e %M' -o time.txt \
  "$natjoin" natjoin.txt out.txt) || status=$?
if ((status != 0)); then
  echo "big.sh: natjoin failed with status $status" >&2
  exit 1
fi
read -r wall peak <"$dir/time.txt"
size=$(stat -c %s "$dir/out.txt")
# The joined rows are the lines under the "result(" header line, up to the
# first empty line.
rows=$(LC_ALL=C awk 'found { if ($0 == "") exit; rows++ } /^result\(/ { found = 1 }
  END { printf "%.0f\n", rows }' "$dir/out.txt")
mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f MiB", k / 1024 }')
echo "join N=$n, default budget: wall $wall s, peak RSS $mib, output $size bytes ($(gb "$size")), $rows joined rows"
