# fish completion for quillon.

# Prints the words of the command line that are neither flags nor the value of --config:
# the command first, then (for help) its topic.
function __quillon_words
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l skip 0
    set -l endOfFlags 0
    for token in $tokens
        if test $skip = 1
            set skip 0
            continue
        end
        if test $endOfFlags = 0
            switch $token
                case --
                    set endOfFlags 1
                    continue
                case --config
                    set skip 1
                    continue
                case '-*'
                    continue
            end
        end
        echo $token
    end
end

function __quillon_needs_command
    test (count (__quillon_words)) -eq 0
end

function __quillon_needs_help_topic
    set -l words (__quillon_words)
    test (count $words) -eq 1; and test "$words[1]" = help
end

complete -c quillon -f
complete -c quillon -n __quillon_needs_command -a add -d 'Define a database in a full-screen form'
complete -c quillon -n __quillon_needs_command -a load -d 'Choose a definition and open it'
complete -c quillon -n __quillon_needs_command -a help -d 'Help about any command'
complete -c quillon -n __quillon_needs_help_topic -a 'add load help'
complete -c quillon -l config -r -F -d 'Config file'
complete -c quillon -s h -l help -d 'Show help'
complete -c quillon -n __quillon_needs_command -s t -l toggle -d 'Toggle (ignored)'
