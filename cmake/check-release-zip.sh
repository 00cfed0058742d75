#!/usr/bin/env bash
# Checks a Windows release zip: it holds natjoin.exe (and no DLL), the
# README, the Windows readme, the examples and the manual, its texts with CR
# LF line ends; its natjoin.exe, run under Wine on each bundled example,
# writes the example's expected output byte for byte; and on a console (a
# terminal, which Wine makes one) it follows its message with the pause's
# prompt and ends on one key, and shows an accented file name as such.
# Usage: cmake/check-release-zip.sh natjoin-VERSION-windows-x86_64.zip
set -euo pipefail
zip=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cmake -E tar xf "$zip"
for wanted in natjoin.exe README-Windows.txt README.md natjoin-manual.txt examples/chain.txt \
  examples/chain.out.txt; do
  [[ -f $wanted ]] || { echo "check-release-zip: $wanted is missing from $zip" >&2; exit 1; }
done
if find . -iname '*.dll' | grep -q .; then
  echo "check-release-zip: $zip holds a DLL; natjoin.exe should be static" >&2
  exit 1
fi
# Each example's expected output is what natjoin.exe writes, byte for byte
# (CR LF line ends included), as "fc /b" would compare them.
for example in examples/*.out.txt; do
  name=$(basename "$example" .out.txt)
  "$here/wine-run.sh" natjoin.exe "examples\\$name.txt" "$name-out.txt"
  cmp "$example" "$name-out.txt"
done
for text in README-Windows.txt natjoin-manual.txt; do
  if grep -q $'[^\r]$' "$text"; then
    echo "check-release-zip: $text has lines without CR LF" >&2
    exit 1
  fi
done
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
# On a console a message shows an accented name as such, whatever the
# console's code page: Wine passes what natjoin.exe writes to the terminal
# in the terminal's UTF-8.
accented=v$'\xc3\xa1's.txt  # vás.txt
printf x | LC_ALL=C.UTF-8 script -qec "\"$here/wine-run.sh\" natjoin.exe $accented out.txt" \
  /dev/null >console.txt || true
sed 's/\x1b\[1C/ /g; s/\x1b\[[0-9;?]*[A-Za-z]//g' console.txt | tr -d '\r' >shown.txt
if ! grep -q "natjoin: '$accented': No such file or directory" shown.txt; then
  echo "check-release-zip: a console does not show the accented name in a message:" >&2
  cat shown.txt >&2
  exit 1
fi
echo "check-release-zip: $(basename "$zip") is complete and its natjoin.exe runs the example"
