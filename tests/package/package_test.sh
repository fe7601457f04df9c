#!/usr/bin/env bash
# What an administrator gets from an already-built build folder.
#
#   package_test.sh install BUILD  `cmake --install` into a temporary prefix:
#                                  exactly the listed files, a binary that
#                                  passes hardening-check, the manual page
#                                  (renders cleanly, lists every command and
#                                  flag of --help), the completions in bash,
#                                  zsh and fish, found where each shell looks
#   package_test.sh deb BUILD      the Debian package made by cpack: control
#                                  data, contents and modes (the same under
#                                  umask 0002), lintian, hardening-check and
#                                  the system libraries of the extracted
#                                  binary, and that binary run against a sandbox
#
# Nothing is written outside a temporary folder (kept when a check fails);
# nothing reaches the network. Exit 77 means skipped.
set -euo pipefail

mode=$1
build=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/acmewright-package.XXXXXX")
failures=0
finish() {
  if ((failures)); then
    echo "$failures check(s) failed; files kept in $work" >&2
    exit 1
  fi
  rm -rf "$work"
}
trap finish EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") >&2 || true
  fi
}
# expect_words WHAT "WORDS THAT MUST BE THERE" "WORDS THAT MUST NOT" ACTUAL
expect_words() {
  local w
  for w in $2; do [[ " $4 " == *" $w "* ]] || fail "$1: \"$w\" missing in: $4"; done
  for w in $3; do [[ " $4 " != *" $w "* ]] || fail "$1: \"$w\" must not be in: $4"; done
}

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix=$(cache CMAKE_INSTALL_PREFIX)
version=$(cache CMAKE_PROJECT_VERSION)

# A configuration whose every path is inside `dir`, and two stored jobs.
# The programs run with a clean environment: nothing of this shell leaks in.
make_sandbox() {
  local dir=$1 bin=$2
  mkdir -p "$dir/www"
  cat >"$dir/config.json" <<JSON
{"global": {"lego_bin": "$dir/no-lego", "lego_path": "$dir/lego", "log_file": "$dir/acmewright.log",
 "lock_file": "$dir/run/acmewright.lock", "post_hook": "true", "env_file": "$dir/acmewright.env",
 "state_db": "$dir/state/acmewright.db", "secret_key_file": "$dir/secret.key", "systemd_dir": "$dir/units"}}
JSON
  local job
  for job in web api; do
    run_clean "$bin" --config "$dir/config.json" jobs add "$job" --provider http \
      --domain "$job.example.org" --http-webroot "$dir/www" --schedule 03:15 >/dev/null
  done
}
run_clean() { env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 "$@"; }

# hardening-check passes on `bin` (see hardening_flags for what is left
# out where), and its own code carries the control-flow protection marks.
check_hardening() {
  local bin=$1 flags out
  flags=$(hardening_flags)
  # shellcheck disable=SC2086
  out=$(hardening-check $flags "$bin" 2>&1) || fail "hardening-check $flags: $out"
  [ "$(objdump -d --no-show-raw-insn "$bin" | grep -c endbr64)" -gt 100 ] ||
    fail "$bin: too few endbr64 instructions for code built with -fcf-protection"
}

# What hardening-check cannot expect of this build on this system.
hardening_flags() {
  # FORTIFY needs the optimiser: a Debug or sanitizer build goes without it.
  if [ "$(cache CMAKE_BUILD_TYPE)" = Debug ] || [ "$(cache ACMEWRIGHT_SANITIZE)" = ON ]; then
    printf '%s ' --nofortify
  fi
  # The linker marks a binary as protected (IBT, SHSTK) only when every object
  # is, the C library's start files included; Debian 12's are not, so no
  # program linked here can be marked. The endbr64 count above checks ours.
  printf 'int main(void) { return 0; }\n' >"$work/cet.c"
  cc -fcf-protection -o "$work/cet" "$work/cet.c"
  readelf -n "$work/cet" | grep -q 'x86 feature: IBT, SHSTK' || printf '%s ' --nocfprotection
}

# ldd finds the system's libcrypto, libssl and libsqlite3 for `bin`: their
# security updates reach it.
check_system_libraries() {
  local bin=$1 libs lib
  libs=$(ldd "$bin")
  for lib in libcrypto.so.3 libssl.so.3 libsqlite3.so.0; do
    grep -Eq "^[[:space:]]+$lib => /(usr/)?lib/" <<<"$libs" || fail "ldd $bin: $lib is not the system's: $libs"
  done
}

# The package made under umask 0002 has the same modes as under 0022: every
# directory 0755 but /etc/acmewright (0700), the binary 0755, files 0644.
check_umask_independent() {
  local mask listing listings=()
  for mask in 0002 0022; do
    (umask "$mask" && cd "$build" && cpack -G DEB -B "$work/cpack-$mask" >"$work/cpack-$mask.log" 2>&1) ||
      { fail "cpack under umask $mask: $(cat "$work/cpack-$mask.log")"; return; }
    listing=$(dpkg-deb --contents "$work/cpack-$mask"/acmewright_*.deb | awk '{print $1, $2, $6}' | LC_ALL=C sort)
    listings+=("$listing")
  done
  expect_eq "package modes under umask 0002 and 0022" "${listings[1]}" "${listings[0]}"
  local odd
  odd=$(awk '!($1 == "drwxr-xr-x" && $3 ~ /\/$/ && $3 != "./etc/acmewright/") &&
             !($1 == "drwx------" && $3 == "./etc/acmewright/") &&
             !($1 == "-rwxr-xr-x" && $3 == "./usr/sbin/acmewright") &&
             !($1 == "-rw-r--r--" && $3 !~ /\/$/ && $3 != "./usr/sbin/acmewright")' <<<"${listings[0]}")
  expect_eq "entries with other modes under umask 0002" "" "$odd"
}

check_version() {
  local bin=$1 line
  line=$(run_clean "$bin" --version)
  [[ "$line" =~ ^acmewright\ ${version//./\\.}\ \(revision\ [A-Za-z0-9._+-]+\)$ ]] ||
    fail "--version prints \"$line\""
  expect_eq "version and --version agree" "$line" "$(run_clean "$bin" version)"
}

install_tree() {
  local root=$work/root
  cmake --install "$build" --prefix "$root" >/dev/null
  local zsh_dir=site-functions
  [ "$prefix" = /usr ] && zsh_dir=vendor-completions
  expect_eq "installed files and modes" "$(
    cat <<LIST
644 share/bash-completion/completions/acmewright
644 share/doc/acmewright/README.md
644 share/doc/acmewright/acmewright.rules.yml
644 share/doc/acmewright/config.example.json
644 share/fish/vendor_completions.d/acmewright.fish
644 share/man/man8/acmewright.8.gz
644 share/zsh/$zsh_dir/_acmewright
755 sbin/acmewright
LIST
  )" "$(cd "$root" && find . -mindepth 1 ! -type d -printf '%m %P\n' | LC_ALL=C sort)"
  expect_eq "no empty directories" "" "$(cd "$root" && find . -mindepth 1 -type d -empty)"
  python3 -m json.tool "$root/share/doc/acmewright/config.example.json" >/dev/null ||
    fail "the example configuration is not JSON"
  # The alert rules as installed are rules Prometheus accepts.
  if command -v promtool >/dev/null; then
    promtool check rules "$root/share/doc/acmewright/acmewright.rules.yml" >/dev/null ||
      fail "promtool check rules refuses the installed alert rules"
  else
    echo "promtool not installed: the installed alert rules are not checked"
  fi

  local bin=$root/sbin/acmewright
  check_version "$bin"
  check_hardening "$bin"
  # The units start the binary where this installation puts it.
  run_clean "$bin" systemd generate --help | grep -qF "(default \"$prefix/sbin/acmewright\")" ||
    fail "systemd generate --binary does not default to $prefix/sbin/acmewright"
  run_clean "$bin" jobs rename --help | grep -qF "(default \"$prefix/sbin/acmewright\")" ||
    fail "jobs rename --binary does not default to $prefix/sbin/acmewright"

  check_manual "$root" "$bin"
  check_completions "$root" "$bin" "$zsh_dir"
}

check_manual() {
  local root=$1 bin=$2 page=$work/acmewright.8 out
  zcat "$root/share/man/man8/acmewright.8.gz" >"$page"
  out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $out"
  expect_eq "mandoc -T lint" "" "$out"
  out=$(groff -man -wall -Tutf8 -z "$page" 2>&1)
  expect_eq "groff -wall" "" "$out"
  out=$(MANWIDTH=80 man -l "$page" 2>&1 >/dev/null)
  expect_eq "man -l writes no warnings" "" "$out"
  # Every command and every flag that --help shows is in the manual.
  python3 "$here/manual_vs_help.py" "$page" "$bin" || fail "the manual and --help disagree"
}

check_completions() {
  local root=$1 bin=$2 zsh_dir=$3 sb=$work/sandbox
  make_sandbox "$sb" "$bin"
  local cfg=$sb/config.json
  # Bash: the completion is found where bash-completion looks (XDG_DATA_DIRS),
  # then each line completes as it should. Words: the line, the last one being completed.
  local script='
    source /usr/share/bash-completion/bash_completion
    _completion_loader acmewright
    complete -p acmewright
    t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=(); _acmewright; echo "${COMPREPLY[*]}"; }'
  local cases=(
    # line | must offer | must not offer ("--config=x" reaches the function as "--config = x")
    "''|renew issue jobs systemd doctor version --config --version|__complete web"
    "jo|jobs|issue"
    "jobs ''|list show add update rename delete import|web renew"
    "--config $cfg renew ''|web api --all|list"
    "renew --config $cfg w|web|api"
    "--config = $cfg renew ''|web api|"
    "--config $cfg jobs show ''|web api|list"
    "--config $cfg jobs rename web ''|--binary|web api"
    "--config $cfg jobs add ''|--provider|web api"
    "--config $cfg history ''|show web api|"
    "--config $cfg logs --job ''|web api|--job"
    "events ''|list|web"
    "systemd ''|generate|web"
  )
  local c line want wont got
  for c in "${cases[@]}"; do
    IFS='|' read -r line want wont <<<"$c"
    got=$(run_clean XDG_DATA_DIRS="$root/share" bash --norc --noprofile -c "$script"'; eval "w=($2)"; t "$1" "${w[@]}"' \
      _ "$bin" "$line" | tail -n 1)
    expect_words "bash: $line" "$want" "$wont" "$got"
  done
  got=$(run_clean XDG_DATA_DIRS="$root/share" bash --norc --noprofile -c "$script" | head -n 1)
  expect_eq "bash-completion loads the installed script" "complete -F _acmewright acmewright" "$got"

  # zsh: compinit finds the function on the path where it is installed; the
  # job names come through its bash emulation.
  local zdir=$root/share/zsh/$zsh_dir
  zsh -n "$zdir/_acmewright" || fail "zsh cannot parse _acmewright"
  got=$(run_clean zsh -f -c "fpath=($zdir \$fpath); autoload -U compinit; compinit -u -d $work/zcompdump; print -r -- \$_comps[acmewright]")
  expect_eq "zsh compinit knows acmewright" "_acmewright" "$got"
  got=$(run_clean zsh -f -c "source $zdir/_acmewright 2>/dev/null; COMP_WORDS=($bin --config $cfg renew ''); COMP_CWORD=4; emulate sh -c _acmewright; print -r -- \"\${COMPREPLY[@]}\"")
  expect_words "zsh: renew" "web api" "" "$got"

  # fish: found through XDG_DATA_DIRS, completing with `complete -C`.
  local fish_cases=(
    "acmewright |jobs renew version|__complete"
    "acmewright jobs s|show|list"
    "acmewright --config $cfg renew |web api|"
    "acmewright --config $cfg jobs show |web api|"
    "acmewright --config $cfg jobs add -|--provider|web api"
    "acmewright --config $cfg logs --job |web api|"
  )
  for c in "${fish_cases[@]}"; do
    IFS='|' read -r line want wont <<<"$c"
    got=$(run_clean XDG_DATA_DIRS="$root/share:/usr/share" PATH="$root/sbin:/usr/bin:/bin" \
      fish -c 'complete -C $argv[1]' "$line" | cut -f1 | tr '\n' ' ')
    expect_words "fish: $line" "$want" "$wont" "$got"
  done
}

deb_package() {
  if [ "$prefix" != /usr ]; then
    echo "skipped: the package is made from a build configured with -DCMAKE_INSTALL_PREFIX=/usr (this one: $prefix)"
    exit 77
  fi
  (cd "$build" && cpack -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1) || { fail "cpack: $(cat "$work/cpack.log")"; return; }
  local debs=("$work"/cpack/acmewright_"$version"_*.deb)
  [ -f "${debs[0]}" ] || { fail "cpack made no acmewright_${version}_*.deb"; return; }
  local deb=${debs[0]}

  expect_eq "Package" acmewright "$(dpkg-deb -f "$deb" Package)"
  expect_eq "Version" "$version" "$(dpkg-deb -f "$deb" Version)"
  expect_eq "Recommends" lego "$(dpkg-deb -f "$deb" Recommends)"
  expect_eq "Section" admin "$(dpkg-deb -f "$deb" Section)"
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  [[ "$depends" == *"libc6 (>= "* ]] || fail "Depends lacks the computed libc6: $depends"
  # libcurl is loaded at run time, out of dpkg-shlibdeps' sight.
  [[ "$depends" == *"libcurl4"* ]] || fail "Depends lacks libcurl4: $depends"
  # OpenSSL and SQLite are the system's shared libraries, found by dpkg-shlibdeps.
  [[ "$depends" == *"libssl3"* ]] || fail "Depends lacks libssl3: $depends"
  [[ "$depends" == *"libsqlite3-0"* ]] || fail "Depends lacks libsqlite3-0: $depends"
  # Nothing a package upgrade could overwrite in /etc, and no scripts of its own.
  expect_eq "control members" "control md5sums" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -v '^$' | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"

  expect_eq "package contents and modes" "$(
    cat <<LIST
-rw-r--r-- root/root ./usr/share/bash-completion/completions/acmewright
-rw-r--r-- root/root ./usr/share/doc/acmewright/README.md
-rw-r--r-- root/root ./usr/share/doc/acmewright/acmewright.rules.yml
-rw-r--r-- root/root ./usr/share/doc/acmewright/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/acmewright/config.example.json
-rw-r--r-- root/root ./usr/share/doc/acmewright/copyright
-rw-r--r-- root/root ./usr/share/fish/vendor_completions.d/acmewright.fish
-rw-r--r-- root/root ./usr/share/man/man8/acmewright.8.gz
-rw-r--r-- root/root ./usr/share/zsh/vendor-completions/_acmewright
-rwxr-xr-x root/root ./usr/sbin/acmewright
drwx------ root/root ./etc/acmewright/
drwxr-xr-x root/root ./etc/
LIST
  )" "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ || $6 ~ /^\.\/etc\// {print $1, $2, $6}' | LC_ALL=C sort)"

  local out
  # Warnings are shown, and the README says why each one stands.
  out=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors: $out"
  out=$(grep -v '^running with root privileges' <<<"$out" || true)
  [ -z "$out" ] || printf 'lintian warnings:\n%s\n' "$out"

  local x=$work/extracted
  dpkg -x "$deb" "$x"
  local bin=$x/usr/sbin/acmewright
  check_version "$bin"
  check_hardening "$bin"
  check_system_libraries "$bin"
  check_umask_independent
  local sb=$work/deb-sandbox
  make_sandbox "$sb" "$bin"
  # Its report begins with what it loaded; the host checks after it (and their
  # warnings about the missing lego) are the doctor tests' business.
  out=$(run_clean "$bin" --config "$sb/config.json" doctor 2>/dev/null) || fail "doctor of the extracted binary failed"
  expect_eq "doctor of the extracted binary" "config: $sb/config.json
state_db: $sb/state/acmewright.db
lego_bin: missing ($sb/no-lego)
jobs: 2
events: local spool" "$(head -n 5 <<<"$out")"
  # (It warns that /usr/sbin/acmewright is not there: the package is extracted, not installed.)
  run_clean "$bin" --config "$sb/config.json" systemd generate --units-dir "$sb/units" >/dev/null 2>&1
  grep -q '^ExecStart="/usr/sbin/acmewright" ' "$sb/units/acmewright-web.service" ||
    fail "the generated unit does not start /usr/sbin/acmewright: $(grep ExecStart "$sb/units/acmewright-web.service")"
}

case "$mode" in
  install) install_tree ;;
  deb) deb_package ;;
  *) echo "usage: package_test.sh install|deb BUILD" >&2; exit 2 ;;
esac
