#!/usr/bin/env bash
# Checks a Windows release zip: it holds natjoin.exe (and no DLL), the
# README, the examples and the manual; its natjoin.exe, run under Wine on
# the bundled example, writes the example's output with CR LF line ends; and
# on a console (a terminal, which Wine makes one) it follows its message
# with the pause's prompt and ends on one key.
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
# `script` gives natjoin.exe a terminal and types one key. Wine draws the
# console with escape sequences, a blank as a cursor move: take them out.
status=0
printf x | script -qec "\"$here/wine-run.sh\" natjoin.exe" /dev/null >console.txt || status=$?
sed 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | tr -d '\r' >shown.txt
if [[ $status != 1 ]] || ! grep -q "^Press any key to continue \. \. \." shown.txt ||
  ! grep -q "Hianyzo parameter(ek)!$" shown.txt; then
  echo "check-release-zip: no message, pause prompt or status 1 on a console (status $status):" >&2
  cat shown.txt >&2
  exit 1
fi
echo "check-release-zip: $(basename "$zip") is complete and its natjoin.exe runs the example"
