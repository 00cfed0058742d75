#!/usr/bin/env bash
# Checks that the docs say what the code has:
# - every file under src/ is named in the README's code map, on the row of its
#   folder, and every name on a row is a file that is there;
# - every option, environment variable and exit status that `natjoin --help`
#   prints appears in the man page;
# - the man page renders with groff -ww without a warning.
# Prints each mismatch and exits 1 when there is one.
# Usage: cmake/check-docs.sh [NATJOIN]   (default: build/natjoin)
set -euo pipefail
cd "$(dirname "$0")/.."
natjoin=${1:-build/natjoin}
readme=README.md
page=man/natjoin.1
failed=0
complain() {
  echo "check-docs: $*" >&2
  failed=1
}

# The code map's rows: "| `src/FOLDER/` | job | `name`, `name`, ... |".
# Prints "FOLDER NAME" for each name.
code_map_names() {
  awk '
    /^## / { inside = ($0 == "## Code map") }
    inside && /^\| `src\// {
      n = split($0, cell, "|")
      folder = cell[2]
      gsub(/[` ]/, "", folder)
      sub(/\/$/, "", folder)
      files = cell[n - 1]
      while (match(files, /`[^`]+`/)) {
        print folder, substr(files, RSTART + 1, RLENGTH - 2)
        files = substr(files, RSTART + RLENGTH)
      }
    }
  ' "$readme"
}

# Whether FILE (a path under src/) is named by one of the code map's names:
# its folder's row names the file itself, its stem, or its stem without the
# platform suffix (`files` names files_posix.cpp and files_windows.cpp).
named() {
  local file=$1 folder base stem
  folder=$(dirname "$file")
  base=$(basename "$file")
  stem=${base%.*}
  grep -qxF "$folder $base" <<<"$names" && return 0
  grep -qxF "$folder $stem" <<<"$names" && return 0
  grep -qxF "$folder ${stem%_posix}" <<<"$names" && return 0
  grep -qxF "$folder ${stem%_windows}" <<<"$names"
}

# Whether the code map's NAME on FOLDER's row is a file that is there.
exists() {
  local folder=$1 name=$2 suffix
  [[ -f $folder/$name ]] && return 0
  for suffix in .h .cpp _posix.cpp _windows.cpp; do
    [[ -f $folder/$name$suffix ]] && return 0
  done
  return 1
}

names=$(code_map_names)
[[ -n $names ]] || complain "$readme has no code map rows under \"## Code map\""
while IFS= read -r file; do
  named "$file" || complain "src file $file is not named in the code map of $readme"
done < <(find src -type f | sort)
while read -r folder name; do
  exists "$folder" "$name" ||
    complain "the code map of $readme names $name in $folder, which has no such file"
done <<<"$names"

# The man page as text, with groff's escapes for hyphens and fonts taken out,
# so that "\-\-help" reads as "--help".
[[ -x $natjoin ]] || { echo "check-docs: no natjoin binary at $natjoin: build it first" >&2; exit 1; }
help=$("$natjoin" --help)
source_text=$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\&//g' "$page")
mentions() {
  grep -qE -- "(^|[^A-Za-z0-9_-])$1([^A-Za-z0-9_-]|\$)" <<<"$source_text"
}
# The options are those of the usage lines, "Usage: natjoin ..." and the
# lines below it that begin with "natjoin".
options=$(grep -E '^(Usage:)? +natjoin ' <<<"$help" | grep -oE -- '(^|[ |])--?[a-z][a-z-]*' |
  tr -d ' |' | sort -u)
[[ -n $options ]] || complain "natjoin --help names no option"
for option in $options; do
  mentions "$option" || complain "$page does not name the option $option of natjoin --help"
done
variables=$(grep -oE '\b[A-Z][A-Z0-9]*_[A-Z0-9_]+\b' <<<"$help" | sort -u)
for variable in $variables; do
  mentions "$variable" || complain "$page does not name the environment variable $variable"
done
# The statuses are the lines "  N  what" under "Exit status:"; the man page
# has each as an entry ".TP" then ".B N" in its EXIT STATUS section.
statuses=$(awk '/^Exit status:/ { inside = 1; next } /^$/ { inside = 0 }
  inside && /^  [0-9]+  / { print $1 }' <<<"$help")
[[ -n $statuses ]] || complain "natjoin --help lists no exit status"
entries=$(awk '/^\.SH / { inside = ($0 == ".SH EXIT STATUS") }
  inside && previous == ".TP" && /^\.B [0-9]+$/ { print $2 } { previous = $0 }' "$page")
for status in $statuses; do
  grep -qxF "$status" <<<"$entries" ||
    complain "the EXIT STATUS section of $page has no entry for status $status"
done

warnings=$(groff -ww -man -z "$page" 2>&1) || complain "groff failed on $page"
[[ -z $warnings ]] || complain "groff -ww warns on $page:"$'\n'"$warnings"

if ((failed)); then
  exit 1
fi
echo "check-docs: the code map names every file in src/, and $page holds every option," \
  "variable and status of natjoin --help and renders without a warning"
