# SPDX-License-Identifier: MIT
# bash completion for lumo. Commands and options are read from the program's own help texts, so they are always
# those of the lumo being completed.

# The options of one command, one per line: every name of every option line of "lumo help COMMAND".
_lumo_options() {
    local line form
    while IFS= read -r line; do
        [[ $line =~ ^\ \ (-[^\ ]+(,\ -[^\ ]+)*) ]] || continue
        form=${BASH_REMATCH[1]}
        printf '%s\n' ${form//,/}
    done < <("$1" help "$2" 2>/dev/null)
}

# What the option $3 of command $2 takes: its choices ("generic fixed") for a form "--codec generic|fixed",
# "file" for FILE, OUT or DIR, nothing for other values, "flag" for an option without a value.
_lumo_value() {
    local line word value names
    while IFS= read -r line; do
        [[ $line =~ ^\ \ -[^\ ] ]] || continue
        # The form ends where two blanks come before the description.
        names=" " value=""
        for word in ${line%%  [^ -]*}; do
            word=${word%,}
            if [[ $word == -* ]]; then names+="$word "; else value=$word; fi
        done
        [[ $names == *" $3 "* ]] || continue
        case $value in
        '') echo flag ;;
        *'|'*) echo "${value//|/ }" ;;
        FILE | OUT | DIR) echo file ;;
        esac
        return
    done < <("$1" help "$2" 2>/dev/null)
}

_lumo() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if [ "$COMP_CWORD" -eq 1 ]; then
        local commands
        commands=$("$program" --help 2>/dev/null | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p')
        mapfile -t COMPREPLY < <(compgen -W "$commands help --help --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]}
    if [ "$command" = help ]; then
        [ "$COMP_CWORD" -eq 2 ] && mapfile -t COMPREPLY < <(compgen -W "$("$program" --help 2>/dev/null |
            sed -n '/^commands:/,/^$/s/^  \([a-z][a-z]*\) .*/\1/p') help" -- "$cur")
        return
    fi
    if [[ $prev == -* ]]; then
        local takes
        takes=$(_lumo_value "$program" "$command" "$prev")
        case $takes in
        flag | '') ;;
        file)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        *)
            mapfile -t COMPREPLY < <(compgen -W "$takes" -- "$cur")
            return
            ;;
        esac
        # An option that takes a value nobody can guess (a number, a name): offer nothing.
        if [ -z "$takes" ] && _lumo_options "$program" "$command" | grep -qx -- "$prev"; then
            return
        fi
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_lumo_options "$program" "$command")" -- "$cur")
        return
    fi
    if [ "$command" = ini ]; then
        local word index action=""
        for ((index = 2; index < COMP_CWORD; index++)); do
            word=${COMP_WORDS[index]}
            [[ $word == -* || ${COMP_WORDS[index - 1]} == --dialect ]] && continue
            action=$word
            break
        done
        if [ -z "$action" ]; then
            mapfile -t COMPREPLY < <(compgen -W "get set unset list" -- "$cur")
            return
        fi
    fi
    if [ "$command" = unpack ]; then
        mapfile -t COMPREPLY < <(compgen -f -X '!*.lumo' -- "$cur"; compgen -d -- "$cur")
        return
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -o filenames -F _lumo lumo
