#!/usr/bin/env bash
# The installed tree and the Debian package of a build: the files where they belong, the
# program's -V from the installed binary, the manual page rendering without warnings, the
# completion answering, the package's dependencies naming the packages of the libraries the
# program links and loads, and an install and removal into a throw-away root.
#   tests/install/package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work LANG=C.UTF-8
fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that fails under set -e says which (a failure once ended the test without a word).
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND exited with $?" >&2' ERR

# 1. cmake --install into a staging root.
DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
expected="usr/bin/kesmarin-tui
usr/share/bash-completion/completions/kesmarin-tui
usr/share/doc/kesmarin-tui/README.md
usr/share/doc/kesmarin-tui/changelog.gz
usr/share/doc/kesmarin-tui/config.example.toml
usr/share/doc/kesmarin-tui/copyright
usr/share/man/man1/kesmarin-tui.1.gz"
actual=$(cd "$work/stage" && find . -type f | sed 's|^\./||' | sort)
[[ $actual == "$expected" ]] || fail "installed files differ: $actual"

version=$("$work/stage/usr/bin/kesmarin-tui" -V)
[[ $version =~ ^kesmarin-tui\ [0-9]+\.[0-9]+\.[0-9]+\ \( ]] || fail "-V said: $version"

check_page() {
  local page=$1 warnings
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$work/page.txt")
  [[ -z $warnings ]] || fail "man --warnings -l $page: $warnings"
  grep -q "kesmarin-tui report" "$work/page.txt" || fail "the page lacks the report"
  grep -q "/usr/share/doc/kesmarin-tui/config.example.toml" "$work/page.txt" || fail "the page names another config.example.toml"
}
check_page "$work/stage/usr/share/man/man1/kesmarin-tui.1.gz"

completed=$(bash -c 'source "$1"; COMP_WORDS=(kesmarin-tui report --c); COMP_CWORD=2; _kesmarin_tui; echo "${COMPREPLY[*]}"' _ \
  "$work/stage/usr/share/bash-completion/completions/kesmarin-tui")
[[ $completed == "--cost --csv" ]] || fail "completion of 'report --c' gave: $completed"

# 2. The package.
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb=$(echo "$work"/pkg/kesmarin-tui_*.deb)
[[ -f $deb ]] || fail "no package built"
depends=$(dpkg-deb -f "$deb" Depends)
[[ $(dpkg-deb -f "$deb" Package) == kesmarin-tui ]] || fail "package name"
declared() { [[ ", $depends," == *", $1 "* || ", $depends," == *", $1,"* ]]; }
# Every library the program links, and the libcurl it loads at connect, by the package that has it.
owner() {  # the package that installed a file, whichever of /lib and /usr/lib it was installed as
  local path candidate found
  for path in "$1" "$(readlink -f "$1")"; do
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      found=$( (dpkg -S "$candidate" 2>/dev/null || true) | head -1 | cut -d: -f1)
      [[ -n $found ]] && echo "$found" && return
    done
  done
  return 0
}
libraries=$(ldd "$work/stage/usr/bin/kesmarin-tui" | awk '$3 ~ /^\// { print $3 }')
curl=$(/sbin/ldconfig -p | awk '/libcurl\.so\.4 .*x86-64/ { print $NF; exit }')
[[ -n $curl ]] || fail "libcurl.so.4 is not on this machine"
for library in $libraries $curl; do
  package=$(owner "$library")
  [[ -n $package ]] || fail "no package has $library"
  declared "$package" || fail "$library is in $package, which the package does not depend on: $depends"
done
declared tzdata || fail "tzdata (the time zones) is not declared: $depends"

# 3. Install and remove it in a root of its own, as dpkg would on a machine.
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root has none of the libraries: their absence is not what this tries.
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >/dev/null 2>&1 ||
  fail "dpkg could not install $deb"
[[ $("$root/usr/bin/kesmarin-tui" -V) == "$version" ]] || fail "the packaged program says another version"
check_page "$root/usr/share/man/man1/kesmarin-tui.1.gz"
[[ $(stat -c %a "$root/usr/bin/kesmarin-tui") == 755 ]] || fail "the program is not 0755"
dpkg --root="$root" --force-not-root --log=/dev/null -r kesmarin-tui >/dev/null 2>&1 || fail "dpkg could not remove it"
left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -type f)
[[ -z $left ]] || fail "removal left: $left"
echo "package test passed: $(basename "$deb")"
