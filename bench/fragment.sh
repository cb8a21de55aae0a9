# Sourced by the benchmarks. fragment_archive ARCHIVE SOURCE fragments an
# archive filled from the folder SOURCE: every second file is deleted, then
# copies of them are stored into one new folder "refill" in a shuffled (but
# repeatable) order, into the gaps. Needs $cli and a scratch folder $work.
fragment_archive() {
  local archive=$1 source=$2 n=0 p
  "$cli" ls "$archive" | grep -v '/$' | awk 'NR % 2 == 0' > "$work/deleted"
  tr '\n' '\0' < "$work/deleted" | xargs -0 "$cli" rm "$archive" >/dev/null
  mkdir -p "$work/refill/refill" "$work/refill-files"
  "$cli" add "$archive" "$work/refill/refill" >/dev/null
  while IFS= read -r p; do
    n=$((n + 1))
    cp "$source/$p" "$work/refill-files/$n-$(basename "$p")"
  done < "$work/deleted"
  awk 'BEGIN { for (i = 0; i < 8192; i++) printf "refill" }' > "$work/random-source"
  # Shuffled by the names alone, not the scratch folder's, so every run
  # fragments the same way.
  (cd "$work/refill-files" && find . -type f) | sort | sort --random-sort --random-source="$work/random-source" |
    awk -v folder="$work/refill-files" '{ print folder substr($0, 2) }' |
    tr '\n' '\0' | xargs -0 "$cli" add "$archive" --to refill >/dev/null
  rm -rf "$work/refill" "$work/refill-files"
}
