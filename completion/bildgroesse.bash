# bash completion for bildgroesse: its three arguments begin with their letters, in this order:
# d:<folder> {h:|b:}<pixels> n:<name>. At the start of an argument it offers the letters of that
# place, after d: the folders. Installed as share/bash-completion/completions/bildgroesse,
# where bash-completion loads it when bildgroesse is first completed.

_bildgroesse() {
  # bash splits a word at its colons (COMP_WORDBREAKS): d:klein comes as "d" ":" "klein".
  # The arguments as the tool will see them, up to the one being completed: the pieces that
  # stand in the command line without a blank between them form one. Without the line, a
  # colon joins the pieces on either side.
  local -a arguments=()
  local i word line=${COMP_LINE:-} joined
  line=${line:0:${COMP_POINT:-${#line}}}
  line=${line#"${line%%[![:space:]]*}"}
  line=${line#"${COMP_WORDS[0]:-}"}
  for ((i = 1; i <= COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]:-}
    if [ -n "${COMP_LINE:-}" ]; then
      joined=1
      [[ $line == [[:space:]]* ]] && joined=0
      line=${line#"${line%%[![:space:]]*}"}
      line=${line#"$word"}
    else
      joined=0
      [[ $word == :* || ${COMP_WORDS[i - 1]} == *: ]] && joined=1
    fi
    if ((joined && i > 1)); then
      arguments[-1]+=$word
    else
      arguments+=("$word")
    fi
  done
  ((${#arguments[@]})) || arguments=("")
  local current=${arguments[-1]}
  # What bash replaces is the text after the argument's last colon, where a colon breaks words.
  local before=""
  [[ $current == *:* && ${COMP_WORDBREAKS:-} == *:* ]] && before=${current%:*}:

  local -a candidates=()
  case ${#arguments[@]}:$current in
    1:d:*)
      local folder=${current#d:} path
      while IFS= read -r path; do
        [ -n "$path" ] && candidates+=("d:$(printf '%q' "$path")/")
      done < <(compgen -d -- "$folder")
      ;;
    1:*) [[ d: == "$current"* ]] && candidates=(d:) ;;
    2:*:*) ;;
    2:*)
      for word in h: b:; do [[ $word == "$current"* ]] && candidates+=("$word"); done
      ;;
    3:*:*) ;;
    3:*) [[ n: == "$current"* ]] && candidates=(n:) ;;
  esac
  COMPREPLY=()
  for word in "${candidates[@]}"; do COMPREPLY+=("${word#"$before"}"); done
  # Every candidate goes on: a value follows a letter, a deeper folder a folder.
  compopt -o nospace 2>/dev/null || true
}
complete -F _bildgroesse bildgroesse
