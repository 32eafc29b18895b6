# SPDX-License-Identifier: Zlib
# bash completion for zerud, installed as
# share/bash-completion/completions/zerud.
#
# The commands and each command's options are read from the tool's own help
# (`zerud --help`, `zerud COMMAND --help`), so they are always those of the
# zerud being completed; the values of the options that take one of a few
# words are listed here. Everything else completes file names, and -C
# directory names.

# The commands `zerud --help` lists.
_zerud_commands() {
  "$1" --help 2>/dev/null | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p'
}

# The long options `zerud COMMAND --help` lists: "  -o, --output ..." or
# "      --title ...".
_zerud_options() {
  "$1" "$2" --help 2>/dev/null | sed -n 's/^\(  -[[:alnum:]], \|      \)\(--[[:alnum:]-]*\).*/\2/p'
}

# The words an option's value is one of; nothing for a free value.
_zerud_values() {
  case $1 in
    --level) echo "default max" ;;
    --method) echo "lzma implode store" ;;
    --dir) echo "TEMP" ;;
    --execution-level) echo "asInvoker highestAvailable requireAdministrator" ;;
    --code-page) echo "1250 1251 1252 1253 1254 1255 1256 1257 1258 874 932 936 949 950" ;;
    --version-info)
      echo "CompanyName= FileDescription= FileVersion= ProductName= ProductVersion=" \
        "LegalCopyright= OriginalFilename= InternalName= Comments=" \
        "LegalTrademarks= PrivateBuild= SpecialBuild="
      ;;
  esac
}

# COMPREPLY: the words of $1 that begin with $2.
_zerud_reply_words() {
  mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
}

# COMPREPLY: the names of files and directories that begin with $1; with $2
# "directories", only directories; with $2 a pattern such as '*.ico', the
# files that match it and every directory.
_zerud_reply_paths() {
  compopt -o filenames 2>/dev/null
  if [ "${2:-}" = directories ]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$1")
  elif [ -n "${2:-}" ]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$1"; compgen -f -X "!$2" -- "$1")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
  fi
}

_zerud() {
  local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # The tool as typed: bash leaves a leading ~ unexpanded in COMP_WORDS.
  # shellcheck disable=SC2088
  [[ $tool == "~/"* ]] && tool=$HOME/${tool#"~/"}
  # bash splits --level=max at the '=' into "--level" "=" "max".
  if [ "$cur" = "=" ]; then
    cur=""
  elif [ "$prev" = "=" ] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  if ((COMP_CWORD == 1)); then
    if [[ $cur == -* ]]; then
      _zerud_reply_words "--help --version" "$cur"
    else
      _zerud_reply_words "$(_zerud_commands "$tool") help" "$cur"
    fi
    return
  fi
  local command=${COMP_WORDS[1]}
  if [ "$command" = help ]; then
    ((COMP_CWORD == 2)) && _zerud_reply_words "$(_zerud_commands "$tool")" "$cur"
    return
  fi

  local values
  values=$(_zerud_values "$prev")
  if [ -n "$values" ]; then
    _zerud_reply_words "$values" "$cur"
    [[ ${COMPREPLY[*]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  case $prev in
    -C | --directory)
      _zerud_reply_paths "$cur" directories
      return
      ;;
    --icon)
      _zerud_reply_paths "$cur" '*.[iI][cC][oO]'
      return
      ;;
    --licence)
      _zerud_reply_paths "$cur" '*.[tT][xX][tT]'
      return
      ;;
  esac
  if [[ $cur == -* ]]; then
    _zerud_reply_words "$(_zerud_options "$tool" "$command")" "$cur"
  else
    _zerud_reply_paths "$cur"
  fi
}

complete -F _zerud zerud
