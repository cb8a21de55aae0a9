# bash completion for corvanta-cli: its commands and options as its own
# --help lists them, files on disk where it reads or writes them, and the
# paths stored in the archive where it takes those. Words are read as the
# shell will read them (quotes and backslashes removed) and the offers are
# left to readline to quote, as it quotes file names.

# Prints the option names a --help text lists.
_corvanta_cli_options() {
  "$1" ${2:+"$2"} --help 2>/dev/null |
    awk '/^[A-Za-z]+:$/ { section = $0; next }
         section == "Options:" && $1 ~ /^-/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }'
}

_corvanta_cli_commands() {
  "$1" --help 2>/dev/null | awk '/^[A-Za-z]+:$/ { section = $0; next } section == "Subcommands:" { print $1 }'
}

# Sets the variable named $2 to word $1 as the shell will pass it on, its
# quotes and backslashes taken out. A quote still open (the word being
# typed) runs to the end. Nothing in the word is run or expanded.
_corvanta_cli_dequote() {
  local raw=$1 plain="" open="" c i
  for ((i = 0; i < ${#raw}; i++)); do
    c=${raw:i:1}
    if [[ $open == "'" ]]; then
      if [[ $c == "'" ]]; then open=""; else plain+=$c; fi
    elif [[ $c == '\' ]]; then
      ((++i))
      # Within double quotes a backslash escapes only these four.
      [[ $open == '"' && ${raw:i:1} != [\"\\\$\`] ]] && plain+='\'
      plain+=${raw:i:1}
    elif [[ $c == '"' ]]; then
      if [[ $open ]]; then open=""; else open='"'; fi
    elif [[ $c == "'" && -z $open ]]; then
      open="'"
    else
      plain+=$c
    fi
  done
  printf -v "$2" '%s' "$plain"
}

# Stored paths continuing $3 in archive $2.
_corvanta_cli_stored() {
  local line
  compopt -o filenames 2>/dev/null
  while IFS= read -r line; do
    [[ $line == */ ]] && compopt -o nospace 2>/dev/null
    COMPREPLY+=("$line")
  done < <("$1" __complete "$2" "$3" 2>/dev/null)
}

_corvanta_cli_local() {
  compopt -o filenames 2>/dev/null
  mapfile -t COMPREPLY < <(compgen "$1" -- "$2")
}

_corvanta_cli() {
  local program=${COMP_WORDS[0]} cur prev=${COMP_WORDS[COMP_CWORD-1]}
  _corvanta_cli_dequote "${COMP_WORDS[COMP_CWORD]}" cur
  COMPREPLY=()
  local command="" archive="" i word
  local -a positionals=()
  for ((i = 1; i < COMP_CWORD; i++)); do
    _corvanta_cli_dequote "${COMP_WORDS[i]}" word
    # The archive is opened, so its ~ is expanded; compgen expands the
    # word being typed itself.
    [[ ${COMP_WORDS[i]} == "~" || ${COMP_WORDS[i]} == "~/"* ]] && word=$HOME${word:1}
    case $word in
      --cluster-size | --clusters | --root-entries | --id | --to | --type) ((i++)) ;;
      -*) ;;
      *) if [[ -z $command ]]; then command=$word; else positionals+=("$word"); fi ;;
    esac
  done

  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$(_corvanta_cli_options "$program")" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$(_corvanta_cli_commands "$program")" -- "$cur")
    fi
    return
  fi
  archive=${positionals[0]-}

  case $prev in
    --type) mapfile -t COMPREPLY < <(compgen -W "f d" -- "$cur"); return ;;
    --to) [[ -n $archive ]] && _corvanta_cli_stored "$program" "$archive" "$cur"; return ;;
    --cluster-size | --clusters | --root-entries | --id) return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(_corvanta_cli_options "$program" "$command")" -- "$cur")
    return
  fi

  local position=${#positionals[@]}
  if ((position == 0)); then
    if [[ $command == new ]]; then
      _corvanta_cli_local -f "$cur"
    else
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -X '!*.[vV][fF][sS]' -- "$cur"; compgen -d -- "$cur")
    fi
    return
  fi
  case $command in
    cat | rm | mv | ls | mkdir) _corvanta_cli_stored "$program" "$archive" "$cur" ;;
    extract)
      if ((position == 1)); then _corvanta_cli_local -d "$cur"; else _corvanta_cli_stored "$program" "$archive" "$cur"; fi ;;
    add | batch) _corvanta_cli_local -f "$cur" ;;
    update | mount) ((position == 1)) && _corvanta_cli_local -d "$cur" ;;
  esac
}
complete -F _corvanta_cli corvanta-cli
