#!/usr/bin/env bash
# The bash completion of corvanta-cli, driven as bash drives it: the words
# typed so far in, the offers out, against a small archive.
# Usage: completion_test.sh CORVANTA_CLI COMPLETION_SCRIPT
set -uo pipefail
cli=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p src/maps/deep out
echo m1 >src/maps/m1.dat
echo n >"src/two words.txt"
"$cli" new a.vfs --clusters 64 --root-entries 8 >/dev/null || exit 1
"$cli" add a.vfs src/maps "src/two words.txt" >/dev/null || exit 1
touch other.vfs notes.txt

# shellcheck source=/dev/null
source "$script"
failed=0
passed=0
# expect "WORDS TYPED" "OFFERS, sorted, one per line"
expect() {
  read -ra COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _corvanta_cli 2>/dev/null
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
  if [[ $got == "$(printf '%s' "$2")" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: "%s"\n  expected: %s\n  got:      %s\n' "$1" "$(echo "$2" | tr '\n' ' ')" "$(echo "$got" | tr '\n' ' ')"
  fi
}

expect "corvanta-cli ca" "cat"
expect "corvanta-cli --ver" "--version"
expect "corvanta-cli new --clu" $'--cluster-size\n--clusters'
expect "corvanta-cli ls " $'a.vfs\nother.vfs\nout\nsrc'
expect "corvanta-cli cat a.vfs " $'maps/\ntwo\\ words.txt'
expect "corvanta-cli cat a.vfs maps/" $'maps/deep/\nmaps/m1.dat'
expect "corvanta-cli rm a.vfs t" 'two\ words.txt'
expect "corvanta-cli mv a.vfs maps/m1.dat M" "maps/"
expect "corvanta-cli extract a.vfs o" "out"
expect "corvanta-cli extract a.vfs out ma" "maps/"
expect "corvanta-cli add --to ma" ""
expect "corvanta-cli add a.vfs --to ma" "maps/"
expect "corvanta-cli find a.vfs --type " $'d\nf'
expect "corvanta-cli cat missing.vfs " ""
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
