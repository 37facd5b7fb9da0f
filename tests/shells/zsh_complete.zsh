# Completes lines in an interactive zsh on a pseudo-terminal, as a user
# pressing TAB would, and prints each line as the completion left it.
# usage: zsh -f zsh_complete.zsh FUNCTION_DIR LINE...
setopt extendedglob
zmodload zsh/zpty
local dir=$1; shift
for line in "$@"; do
  zpty z 'zsh -f -i'
  zpty -w z "PS1='%% '; fpath=(${(q)dir} \$fpath); autoload -Uz compinit; compinit -u -D; unsetopt beep; print READY"
  local out="" chunk=""
  # The prompt after READY shows the shell waits for input.
  for i in {1..100}; do
    zpty -r -t z chunk && out+=$chunk
    [[ $out == *READY*'% '* ]] && break
    sleep 0.1
  done
  zpty -w -n z "$line"$'\t'
  out="" quiet=0
  for i in {1..100}; do
    if zpty -r -t z chunk; then out+=$chunk; quiet=0; else (( quiet++ )); fi
    (( quiet >= 10 && ${#out} > 0 )) && break
    sleep 0.1
  done
  zpty -d z
  # What the terminal shows: escape sequences and carriage returns dropped.
  out=${out//$'\e'\[[0-9;?]#[a-zA-Z]/}
  out=${out//$'\r'/}
  out=${out//?$'\b'/}
  local lines=("${(@f)out}")
  print -r -- "${lines[1]#\% }"
done
