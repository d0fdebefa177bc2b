#!/usr/bin/env bash
# Fails when the manual page does not render cleanly: groff with every
# warning on, reading the page as man(1) does (UTF-8 through preconv, the
# utf8 device), or mandoc's lint where only mandoc is installed; then man -l
# itself in a UTF-8 locale, the page's Russian words included. Also checks
# that the page names the version that CMakeLists.txt keeps.
#
#   tools/check_man.sh [page]   (default doc/qlt.1)
set -euo pipefail
cd "$(dirname "$0")/.."
page=${1:-doc/qlt.1}

fail() {
  echo "check_man: $page: $*" >&2
  exit 1
}

if command -v groff >/dev/null; then
  out=$(groff -k -ww -man -Tutf8 -z "$page" 2>&1) || fail "groff failed: $out"
  [ -z "$out" ] || fail "groff warns:"$'\n'"$out"
elif command -v mandoc >/dev/null; then
  out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc lint:"$'\n'"$out"
else
  fail "neither groff nor mandoc is installed"
fi

if command -v man >/dev/null; then
  out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >/dev/null) ||
    fail "man -l failed: $out"
  [ -z "$out" ] || fail "man -l warns:"$'\n'"$out"
fi

version=$(sed -n 's/^project(quillet VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
grep -q "^\.TH QLT 1 .*\"Quillet $version\"" "$page" || fail "its .TH line does not name version $version"
echo "check_man: $page renders without warnings"
