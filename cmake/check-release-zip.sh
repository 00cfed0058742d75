#!/usr/bin/env bash
# Checks a Windows release zip: it holds natjoin.exe (and no DLL), the
# README, the examples and the manual, and its natjoin.exe, run under Wine on
# the bundled example, writes the example's output with CR LF line ends.
# Usage: cmake/check-release-zip.sh natjoin-VERSION-windows-x86_64.zip
set -euo pipefail
zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
for wanted in natjoin.exe README.md natjoin-manual.txt examples/chain.txt examples/chain.out.txt; do
  [[ -f $wanted ]] || { echo "check-release-zip: $wanted is missing from $zip" >&2; exit 1; }
done
if find . -iname '*.dll' | grep -q .; then
  echo "check-release-zip: $zip holds a DLL; natjoin.exe should be static" >&2
  exit 1
fi
cp examples/chain.txt .
"$here/wine-run.sh" natjoin.exe chain.txt chain-out.txt
sed 's/$/\r/' examples/chain.out.txt > expected.txt
cmp expected.txt chain-out.txt
echo "check-release-zip: $(basename "$zip") is complete and its natjoin.exe runs the example"
