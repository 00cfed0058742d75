#!/usr/bin/env bash
# Builds the Debian package, installs it with dpkg, runs the installed
# natjoin on an example, finds its man page with man, removes the package
# again and checks that nothing of it stays behind. Needs root (dpkg -i).
# Usage: bash packaging/check-deb.sh [BUILD_DIR]   (default: build-deb)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=${1:-build-deb}

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v dpkg-shlibdeps >/dev/null || missing+=(dpkg-dev)
command -v man >/dev/null || missing+=(man-db)
command -v gzip >/dev/null || missing+=(gzip)
command -v file >/dev/null || missing+=(file)
if ((${#missing[@]})); then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

echo "== building the package"
rm -f "$build"/natjoin_*.deb
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DNATJOIN_TESTS=OFF >/dev/null
cmake --build "$build" -j2
(cd "$build" && cpack -G DEB)
debs=("$build"/natjoin_*_*.deb)
deb=${debs[0]}
[[ -f $deb ]] || { echo "no natjoin_VERSION_ARCH.deb in $build"; exit 1; }
version=$(dpkg-deb -f "$deb" Version)
echo "$deb: version $version, depends on: $(dpkg-deb -f "$deb" Depends)"

# A package left by an interrupted check would hide what this one leaves.
if dpkg -s natjoin >/dev/null 2>&1; then
  echo "removing a natjoin package installed before this check"
  dpkg -r natjoin >/dev/null
fi
watched=(/usr/bin /usr/share/man/man1 /usr/share/doc)
before=$(find "${watched[@]}" 2>/dev/null | sort)

work=$(mktemp -d)
cleanup() {
  rm -rf "$work"
  if dpkg -s natjoin >/dev/null 2>&1; then
    dpkg -r natjoin >/dev/null || true
  fi
}
trap cleanup EXIT

echo "== installing"
dpkg -i "$deb"
[[ $(command -v natjoin) == /usr/bin/natjoin ]] || { echo "natjoin is not /usr/bin/natjoin"; exit 1; }

echo "== running the installed natjoin"
[[ $(natjoin --version) == "natjoin $version" ]] || { echo "natjoin --version: $(natjoin --version)"; exit 1; }
cp examples/chain.txt "$work/"
(cd "$work" && natjoin chain.txt chain.out.txt </dev/null)
cmp "$work/chain.out.txt" "$source_dir/examples/chain.out.txt"
[[ $(ls "$work") == $'chain.out.txt\nchain.txt' ]] || { echo "left behind: $(ls "$work")"; exit 1; }

echo "== man page"
page=$(man -w natjoin)
[[ $page == /usr/share/man/man1/natjoin.1.gz ]] || { echo "man -w natjoin: $page"; exit 1; }
for doc in README.md copyright changelog.gz; do
  [[ -f /usr/share/doc/natjoin/$doc ]] || { echo "missing /usr/share/doc/natjoin/$doc"; exit 1; }
done

echo "== removing"
dpkg -r natjoin
status=$(dpkg-query -W -f='${Status}' natjoin 2>/dev/null || true)
if [[ $status == *" installed" ]]; then
  echo "natjoin is still installed ($status)"
  exit 1
fi
after=$(find "${watched[@]}" 2>/dev/null | sort)
if [[ $before != "$after" ]]; then
  echo "the package left these behind or took these away:"
  diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") || true
  exit 1
fi
echo "package installed, ran and removed cleanly"
