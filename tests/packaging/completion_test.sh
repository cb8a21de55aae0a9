#!/usr/bin/env bash
# The bash completion of corvanta-cli, driven as bash drives it: the words
# typed so far in (quotes and backslashes left in, as bash hands them
# over), the offers out, against a small archive.
# Usage: completion_test.sh CORVANTA_CLI COMPLETION_SCRIPT
set -uo pipefail
cli=$1
script=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
HOME=$work
mkdir -p src/maps/deep "src/sub dir/deep" "src/it's" out "out dir"
echo m1 >src/maps/m1.dat
echo n >"src/two words.txt"
echo a >"src/sub dir/a b.txt"
echo c >"src/sub dir/c.txt"
echo d >'src/$(touch pwned).txt'
echo q >"src/it's/q.txt"
for archive in a.vfs "my game.vfs"; do
  "$cli" new "$archive" --clusters 64 --root-entries 8 >/dev/null || exit 1
  "$cli" add "$archive" src/maps "src/two words.txt" "src/sub dir" 'src/$(touch pwned).txt' "src/it's" >/dev/null || exit 1
done
touch other.vfs notes.txt

# shellcheck source=/dev/null
source "$script"
# Outside a completion bash refuses compopt; here it notes what readline
# would have been told.
compopt() { options+=" $*"; }
failed=0
passed=0

# offers WORD ...: the sorted offers for the last WORD, and the options
# the completion set, in $got and $options.
offers() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  options=""
  _corvanta_cli 2>/dev/null
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
}

# verdict WHAT EXPECTED
verdict() {
  if [[ $got == "$(printf '%s' "$2")" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL: %s\n  expected: %s\n  got:      %s\n' "$1" "$(echo "$2" | tr '\n' ' ')" "$(echo "$got" | tr '\n' ' ')"
  fi
}

# expect "PLAIN WORDS TYPED" "OFFERS, sorted, one per line"
expect() {
  local -a words
  read -ra words <<<"$1"
  [[ $1 == *" " ]] && words+=("")
  offers "${words[@]:1}"
  verdict "\"$1\"" "$2"
}

# expect_words "OFFERS" WORD ...: the words as bash hands them over.
expect_words() {
  local wanted=$1
  shift
  offers "$@"
  verdict "$(printf '[%s] ' "$@")" "$wanted"
}

expect "corvanta-cli ca" "cat"
expect "corvanta-cli --ver" "--version"
expect "corvanta-cli new --clu" $'--cluster-size\n--clusters'
expect "corvanta-cli ls " $'a.vfs\nmy game.vfs\nother.vfs\nout\nout dir\nsrc'
expect "corvanta-cli cat a.vfs " $'$(touch pwned).txt\nit\'s/\nmaps/\nsub dir/\ntwo words.txt'
expect "corvanta-cli cat a.vfs maps/" $'maps/deep/\nmaps/m1.dat'
expect "corvanta-cli rm a.vfs t" 'two words.txt'
expect "corvanta-cli mv a.vfs maps/m1.dat M" "maps/"
expect "corvanta-cli extract a.vfs o" $'out\nout dir'
expect "corvanta-cli extract a.vfs out ma" "maps/"
expect "corvanta-cli add --to ma" ""
expect "corvanta-cli add a.vfs --to ma" "maps/"
expect "corvanta-cli find a.vfs --type " $'d\nf'
expect "corvanta-cli cat missing.vfs " ""

# Stored names that need quoting, typed plain, with backslashes, or in
# either quotes, whole or in part; the archive's own name quoted too.
sub_dir=$'sub dir/a b.txt\nsub dir/c.txt\nsub dir/deep/'
expect_words "$sub_dir" cat a.vfs 'sub\ dir/'
expect_words "$sub_dir" cat a.vfs '"sub dir/'
expect_words "$sub_dir" cat a.vfs "'sub dir/"
expect_words "$sub_dir" cat a.vfs '"sub dir"/'
expect_words "$sub_dir" cat a.vfs 's"ub "dir/'
expect_words "$sub_dir" cat '"my game.vfs"' 'sub\ dir/'
expect_words "$sub_dir" cat my\\\ game.vfs "'sub dir/"
expect_words 'sub dir/a b.txt' rm a.vfs 'sub\ dir/a\ '
expect_words 'sub dir/a b.txt' rm a.vfs '"sub dir/a '
expect_words 'sub dir/' ls a.vfs 'sub\ d'
expect_words 'SUB DIR/deep/' cat a.vfs '"SUB DIR/d'
expect_words "it's/q.txt" cat a.vfs "it\\'s/"
expect_words "it's/q.txt" cat a.vfs "\"it's/"
expect_words "it's/q.txt" cat a.vfs "'it'\\''s/"
expect_words 'sub dir/' add a.vfs --to '"sub d'
expect_words 'sub dir/c.txt' extract a.vfs '"out dir"' 'sub\ dir/c'
# Files on disk, read the same way.
expect_words 'out dir' extract a.vfs 'out\ '
expect_words 'src/two words.txt' add a.vfs 'src/two\ w'
expect_words 'src/two words.txt' add a.vfs "'src/two w"
expect_words 'my game.vfs' ls '"my'
# A leading ~ is the home folder, for the archive and for files on disk.
expect_words "$sub_dir" cat '~/my\ game.vfs' 'sub\ dir/'
expect_words '~/out dir' extract a.vfs '~/out\ '
expect_words '' cat '"~/my game.vfs"' 'sub\ dir/'
# A typed word is only read, never run, and a stored name comes back as
# it is stored.
expect_words '$(touch pwned).txt' cat a.vfs '$(touch\ p'
expect_words '$(touch pwned).txt' cat a.vfs '"\$(touch p'
expect_words '' cat a.vfs '`touch pwned`'
expect_words '' cat '$(touch pwned)' ''
if [[ -e pwned ]]; then
  failed=$((failed + 1))
  echo "FAIL: completing ran a command a word held"
fi

# The offers are plain names: readline quotes them because it is told they
# are file names, and keeps the cursor after a folder's slash.
offers cat a.vfs '"sub d'
[[ $options == *"-o filenames"* && $options == *"-o nospace"* ]] && passed=$((passed + 1)) ||
  { failed=$((failed + 1)); echo "FAIL: a stored folder's offer set \"$options\""; }
offers cat a.vfs 'two\ '
[[ $options == *"-o filenames"* && $options != *nospace* ]] && passed=$((passed + 1)) ||
  { failed=$((failed + 1)); echo "FAIL: a stored file's offer set \"$options\""; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
