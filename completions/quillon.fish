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
                case --config --secret-command --name --ssh --format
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

# True when the command is one of the arguments and no word follows it yet.
function __quillon_takes_name
    set -l words (__quillon_words)
    test (count $words) -eq 1; and contains -- $words[1] $argv
end

function __quillon_needs_help_topic
    set -l words (__quillon_words)
    test (count $words) -eq 1; and test "$words[1]" = help
end

complete -c quillon -f
complete -c quillon -n __quillon_needs_command -a add -d 'Define a database in a full-screen form'
complete -c quillon -n __quillon_needs_command -a load -d 'Choose a definition and open it'
complete -c quillon -n __quillon_needs_command -a help -d 'Help about any command'
complete -c quillon -n __quillon_needs_command -a list -d 'List the saved definitions'
complete -c quillon -n __quillon_needs_command -a show -d 'Print a saved definition'
complete -c quillon -n __quillon_needs_command -a url -d "Print a definition's connection URI"
complete -c quillon -n __quillon_needs_command -a import -d 'Save definitions from connection URLs or client files'
complete -c quillon -n __quillon_needs_command -a remove -d 'Delete a saved definition'
complete -c quillon -n __quillon_needs_command -a rename -d 'Give a saved definition another name'
complete -c quillon -n __quillon_needs_command -a keyring -d "Move definitions' passwords into the desktop keyring"
complete -c quillon -n __quillon_needs_command -a edit -d 'Change a saved definition in your editor'
complete -c quillon -n __quillon_needs_command -a open -d "Open a definition in its database's own client"
complete -c quillon -n __quillon_needs_command -a check -d 'Check that a definition connects'
complete -c quillon -n __quillon_needs_command -a browse -d "Browse a definition's database on the live screen"
complete -c quillon -n __quillon_needs_command -a query -d 'Run SQL on a definition, rows on standard output'
complete -c quillon -n __quillon_needs_command -a version -d 'Print the version'
complete -c quillon -n __quillon_needs_help_topic -a 'add load help list show url import remove rename keyring edit open check browse query version'
complete -c quillon -l config -r -F -d 'Config file'
complete -c quillon -s h -l help -d 'Show help'
complete -c quillon -n __quillon_needs_command -s t -l toggle -d 'Toggle (ignored)'
complete -c quillon -n '__quillon_takes_name show url remove rename edit open browse query' -a '(quillon list 2>/dev/null)' -d Definition
complete -c quillon -n 'contains -- check (__quillon_words)' -a '(quillon list 2>/dev/null)' -d Definition
complete -c quillon -n 'contains -- query (__quillon_words)' -l format -x -a 'csv tsv json' -d 'The rows as CSV, TSV or JSON lines'
complete -c quillon -n 'contains -- check (__quillon_words)' -l all -d 'Check every saved definition'
complete -c quillon -n 'contains -- keyring (__quillon_words)' -a '(quillon list 2>/dev/null)' -d Definition
complete -c quillon -n 'contains -- list (__quillon_words)' -s l -l long -d 'Show engine, host, port, database and user'
complete -c quillon -n 'contains -- show (__quillon_words); or contains -- url (__quillon_words)' -l password -d 'Show the password'
complete -c quillon -n 'contains -- import (__quillon_words)' -l secret-command -x -d 'Get the password by running a command'
complete -c quillon -n 'contains -- import (__quillon_words)' -l name -x -d 'Name each definition by a template such as {db}@{host}'
complete -c quillon -n 'contains -- import (__quillon_words)' -l ssh -x -a '(__fish_print_hostnames)' -d 'Reach each through an ssh tunnel to a destination'
complete -c quillon -n 'contains -- import (__quillon_words)' -l pgpass -d 'Import a PostgreSQL pass file'
complete -c quillon -n 'contains -- import (__quillon_words)' -l pg-service -d 'Import a PostgreSQL service file'
complete -c quillon -n 'contains -- import (__quillon_words)' -l my-cnf -d 'Import a MariaDB/MySQL option file'
complete -c quillon -n 'contains -- import (__quillon_words)' -l keyring -d 'Put the passwords in the desktop keyring'
complete -c quillon -n 'contains -- import (__quillon_words)' -l dry-run -d 'Print the same lines, write nothing'
complete -c quillon -n '__fish_seen_argument -l pgpass -l pg-service -l my-cnf' -F
