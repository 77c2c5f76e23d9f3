#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds the Debian package from it, then
# checks what a user gets: exactly the expected files, a binary that needs only libc, a
# manual page that every formatter takes without a warning and that documents every
# command and flag the help shows, completions that each shell finds where it looks and
# that complete what the command line accepts, and a package that lintian accepts.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR [PART]
# PART: files (the installed tree and the manual page), bash, zsh or fish (that shell's
# completions) or deb (the package); all of them when absent. ctest runs the parts side
# by side, each over an install of its own.
set -uo pipefail
part=${3:-all}
runs() { [[ $part == all || $part == "$1" ]]; }

build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/usr
# Nothing here may read or write the real home directory.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
mkdir -p "$HOME"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
check_equal() {  # what expected actual
  if [[ $2 != "$3" ]]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
  fi
}

expected_files="bin/quillon
libexec/quillon/quillon-browse
share/bash-completion/completions/quillon
share/doc/quillon/changelog.gz
share/doc/quillon/copyright
share/fish/vendor_completions.d/quillon.fish
share/lintian/overrides/quillon
share/man/man1/quillon.1.gz
share/zsh/vendor-completions/_quillon"

# --- cmake --install ------------------------------------------------------------------
if ! cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install failed"
fi
check_equal "installed files" "$expected_files" \
  "$(cd "$prefix" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)"
bin=$prefix/bin/quillon
[[ -x $bin ]] || fail "bin/quillon is not executable"

# The C++ runtime is linked in; only glibc's own libraries may be asked for. A wholly
# static binary asks for none, and then has no program interpreter either.
needed=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
if [[ -z $needed ]]; then
  readelf -l "$bin" | grep -q 'Requesting program interpreter' &&
    fail "readelf shows an interpreter but no NEEDED entries"
  # Position-independent, it relocates itself at start: the relative relocations come
  # packed (a word per 63), not as thousands of 24-byte entries to read.
  # (Read whole first: grep -q would end the pipe early, a failure under pipefail.)
  if [[ $(readelf -h "$bin") =~ Type:\ *DYN ]]; then
    [[ $(readelf -S -W "$bin") == *'.relr.dyn'* ]] || fail "the relative relocations are not packed: no .relr.dyn"
  fi
fi
for lib in $needed; do
  case $lib in
    libc.so.6 | libm.so.6 | ld-linux-*.so.* | libpthread.so.0 | libdl.so.2 | librt.so.1) ;;
    *) fail "the binary needs $lib" ;;
  esac
done

# The live screen links Debian's client libraries, and only what they and the C library
# bring: its C++ runtime is linked in like quillon's.
browse_bin=$prefix/libexec/quillon/quillon-browse
[[ -x $browse_bin ]] || fail "libexec/quillon/quillon-browse is not executable"
browse_needed=$(readelf -d "$browse_bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | grep -v '^ld-linux-' |
  LC_ALL=C sort | tr '\n' ' ')
check_equal "libraries the live screen needs" "libc.so.6 libmariadb.so.3 libpq.so.5 " "$browse_needed"
# Installed, quillon finds it under libexec and it starts: without a terminal (a session
# of its own) it stops at opening one.
mkdir -p "$HOME/.quillon/hosts"
printf '{\n "secret": "",\n "hostname": "127.0.0.1",\n "databaseName": "d",\n "username": "u"\n}\n' \
  >"$HOME/.quillon/hosts/probe" && chmod 600 "$HOME/.quillon/hosts/probe"
found=$(setsid -w timeout 10 "$bin" browse probe </dev/null 2>&1)
[[ $found == "quillon-browse: unable to open the terminal"* ]] ||
  fail "installed quillon browse did not start its program: $found"
rm -f "$HOME/.quillon/hosts/probe"

help_text=$("$bin" --help)
[[ $? -eq 0 ]] || fail "installed quillon --help failed"
[[ $help_text == *"Available Commands:"* ]] || fail "installed quillon --help prints no command list"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
check_equal "installed quillon version" "quillon $version" "$("$bin" version)"

# --- manual page ------------------------------------------------------------------------
if runs files; then
page=$work/quillon.1
gzip -dc "$prefix/share/man/man1/quillon.1.gz" >"$page" || fail "the manual page is not gzipped"
grep -q "^\.TH QUILLON 1 .* \"quillon $version\"" "$page" || fail "manual page is not for version $version"
out=$(groff -ww -man -z "$page" 2>&1)
check_equal "groff -ww -man -z warnings" "" "$out"
out=$(mandoc -T lint -W style "$page" 2>&1)
check_equal "mandoc -T lint warnings" "" "$out"
rendered=$(MANWIDTH=200 MAN_KEEP_FORMATTING= man --warnings -l "$prefix/share/man/man1/quillon.1.gz" 2>"$work/man.err" | col -b)
check_equal "man -l warnings" "" "$(cat "$work/man.err")"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS ENVIRONMENT FILES "EXIT STATUS"; do
  grep -qx "$section" <<<"$rendered" || fail "manual page has no $section section"
done
# Every command and flag the real help lists is documented, and so is every variable read.
commands=$(sed -n '/^Available Commands:/,/^$/s/^  \([a-z]*\) .*/\1/p' <<<"$help_text")
flags=$(sed -n '/^Flags:/,/^$/p' <<<"$help_text" | grep -o -- '--\?[a-z]\+\b' | grep '^-')
[[ -n $commands && -n $flags ]] || fail "could not read commands and flags from the help"
for word in $commands $flags HOME CONFIGHOME HOSTSDIRECTORY LOGSDIRECTORY CONFIGDIRECTORY \
  LOGLEVEL LOGFILE TERM COLORTERM NO_COLOR TZ; do
  grep -qw -- "$word" <<<"$rendered" || fail "manual page does not mention $word"
done
for status in 0 1; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' <<<"$rendered" | grep -qE "^ +$status +[A-Z]" ||
    fail "manual page does not explain exit status $status"
done

# A changelog entry for every version that is packaged.
changelog_top=$(gzip -dc "$prefix/share/doc/quillon/changelog.gz" | head -1)
[[ $changelog_top == "quillon ($version) "* ]] ||
  fail "the changelog's latest entry is '$changelog_top', not version $version"

fi

# --- completions ------------------------------------------------------------------------
if runs bash || runs zsh || runs fish; then
# Each table row: the words typed before the cursor | the candidates expected, sorted |
# for zsh, when it differs: zsh offers the flags where no word is left to complete.
cd "$work" && touch conf.toml conf.yaml
# Definitions for the commands that complete a name (through the installed quillon).
mkdir -p "$HOME/.quillon/hosts" && touch "$HOME/.quillon/hosts/db1" "$HOME/.quillon/hosts/db2"
cases="quillon lo|load
quillon |add browse check edit help import keyring list load open query remove rename show url version
quillon -|--config --help --toggle -h -t
quillon add -|--config --help -h
quillon --config x -t load --|--config --help
quillon help |add browse check edit help import keyring list load open query remove rename show url version
quillon ve|version
quillon li|list
quillon list -|--config --help --long -h -l
quillon url -|--config --help --password -h
quillon show |db1 db2
quillon remove d|db1 db2
quillon rename d|db1 db2
quillon keyring db1 d|db1 db2
quillon edit d|db1 db2
quillon open d|db1 db2
quillon browse d|db1 db2
quillon query d|db1 db2
quillon query -|--config --format --help -h
quillon query --format |csv json tsv
quillon check |db1 db2
quillon check db1 d|db1 db2
quillon check -|--all --config --help -h
quillon import -|--config --dry-run --help --keyring --my-cnf --name --pg-service --pgpass --secret-command --ssh -h
quillon import --my-cnf co|conf.toml conf.yaml
quillon show db1 ||--config --help --password -h
quillon help add ||--config --help -h
quillon add ||--config --help -h
quillon --config conf.t|conf.toml
quillon load --config co|conf.toml conf.yaml
quillon --config co l|list load"

# bash, through the bash-completion loader, which looks in XDG_DATA_DIRS.
bash_completes() {
  PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    __load_completion quillon || exit 3
    read -ra COMP_WORDS <<<"$1"; [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$1 COMP_POINT=${#1}
    _quillon quillon "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$1"
}

# zsh, through compinit over the installed folder; the matches are read from compadd.
# Debian's zsh searches the vendor folder by default.
zsh -fc 'print -l $fpath' | grep -qx /usr/share/zsh/vendor-completions ||
  fail "zsh does not search /usr/share/zsh/vendor-completions"
# Input is written only while the line editor waits for it (it switches on bracketed paste,
# 2004h, each time): keys sent earlier can be lost while zsh starts, or make it skip the
# completion. The markers are spelled apart so that the echo of the input never matches.
cat >"$work/zsh-complete.zsh" <<'EOF'
zmodload zsh/zpty
folder=$1 out=$2 line=$3
zpty z zsh -f -i
zpty -r -m z _ '*2004h*'
zpty -w z "PS1=''; fpath=($folder \$fpath); autoload -Uz compinit; compinit -u -D;"\
" compadd() { local -a m; builtin compadd -O m \"\$@\"; print -rl -- \$m >>$out; builtin compadd \"\$@\"; };"\
" tab() { zle complete-word; print -n '<COMP''LETED>' >/dev/tty; }; zle -N tab; bindkey '^I' tab;"\
" zstyle ':completion:*' menu no; print RE''ADY"
zpty -r -m z _ '*READY*'
zpty -r -m z _ '*2004h*'
zpty -w -n z "$line"$'\t'
zpty -r -m z _ '*<COMPLETED>*'
zpty -w -n z $'\C-u'
zpty -w z 'print DO""NE'
zpty -r -m z _ '*DONE*'
zpty -d z
EOF
zsh_completes() {
  local out
  out=$(mktemp "$work/zsh.out.XXXXXX")
  PATH=$prefix/bin:$PATH timeout 20 zsh -f "$work/zsh-complete.zsh" "$prefix/share/zsh/vendor-completions" \
    "$out" "$1" || echo "(zsh timed out or failed)"
  cat "$out"
}

# fish, through its own vendor folder lookup; fish completes only commands on PATH.
fish_completes() {
  PATH=$prefix/bin:$PATH XDG_DATA_DIRS=$prefix/share fish -c 'complete -C $argv[1]' "$1" | cut -f1
}

# Every case of a shell runs at once (a zsh start takes a while), then each is checked.
# The shells' own folders exist first, so that no two starts race to make them.
mkdir -p "$XDG_CONFIG_HOME/fish" "$XDG_DATA_HOME/fish"
for shell in bash zsh fish; do
  runs "$shell" || continue
  n=0
  while IFS='|' read -r typed want zsh_want; do
    n=$((n + 1))
    "${shell}_completes" "$typed" >"$work/$shell.$n" 2>&1 &
  done <<<"$cases"
  wait
  n=0
  while IFS='|' read -r typed want zsh_want; do
    n=$((n + 1))
    [[ $shell == zsh && -n $zsh_want ]] && want=$zsh_want
    got=$(grep -v '^$' "$work/$shell.$n" | LC_ALL=C sort -u | tr '\n' ' ')
    check_equal "$shell completion of '$typed'" "$want" "${got% }"
  done <<<"$cases"
done
cd "$source_dir"
fi

# --- Debian package ---------------------------------------------------------------------
if runs deb; then
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fail "cpack failed"
fi
deb=$(ls "$work"/deb/quillon_*.deb 2>/dev/null)
if [[ -z $deb ]]; then
  fail "no quillon_*.deb was written"
else
  check_equal "package file name" "quillon_${version}_$(dpkg --print-architecture).deb" "${deb##*/}"
  check_equal "package contents" "$(sed 's|^|usr/|' <<<"$expected_files")" \
    "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./||' | LC_ALL=C sort)"
  check_equal "Package field" quillon "$(dpkg-deb -f "$deb" Package)"
  check_equal "Version field" "$version" "$(dpkg-deb -f "$deb" Version)"
  check_equal "Maintainer field" "$(sed -n 's/^QUILLON_MAINTAINER:STRING=//p' "$build/CMakeCache.txt")" \
    "$(dpkg-deb -f "$deb" Maintainer)"
  [[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "no Description field"
  check_equal "Suggests field" "postgresql-client, mariadb-client" "$(dpkg-deb -f "$deb" Suggests)"
  # quillon itself needs nothing; the live screen brings libc6 and the two client
  # libraries, each with the version dpkg-shlibdeps reads off it.
  depends=$(dpkg-deb -f "$deb" Depends)
  check_equal "Depends" "libc6 libmariadb3 libpq5" \
    "$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
  # The packaged binary is stripped and still runs.
  dpkg-deb -x "$deb" "$work/unpacked"
  readelf -S "$work/unpacked/usr/bin/quillon" | grep -q '\.symtab' && fail "packaged binary is not stripped"
  "$work/unpacked/usr/bin/quillon" --help >/dev/null || fail "packaged binary does not run"
  readelf -S "$work/unpacked/usr/libexec/quillon/quillon-browse" | grep -q '\.symtab' &&
    fail "packaged quillon-browse is not stripped"
  # Debian's own checker: no error and no warning (informational tags are allowed).
  if command -v lintian >/dev/null; then
    lintian --fail-on error,warning "$deb" >"$work/lintian.out" 2>"$work/lintian.err"
    status=$?
    check_equal "lintian errors and warnings" "" "$(grep -E '^[EW]: ' "$work/lintian.out")"
    if ((status != 0)) && ! grep -qE '^[EW]: ' "$work/lintian.out"; then
      cat "$work/lintian.err"
      fail "lintian failed (status $status)"
    fi
  else
    echo "lintian is not installed (scripts/install-deps installs it): the package is not linted"
  fi
fi
fi

if ((failures > 0)); then
  echo "$failures packaging check(s) failed"
  exit 1
fi
echo "packaging checks passed"
