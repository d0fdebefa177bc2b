#!/usr/bin/env bash
# Installs the build into a fresh prefix, as `cmake --install` does for a
# user, and runs what was installed: bin/qlt --version, and man -l on
# share/man/man1/qlt.1 without a warning.
#
#   tests/install_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

qlt=$prefix/bin/qlt
page=$prefix/share/man/man1/qlt.1
[ -x "$qlt" ] || { echo "install_test: no $qlt" >&2; exit 1; }
[ -f "$page" ] || { echo "install_test: no $page" >&2; exit 1; }

out=$("$qlt" --version)
[ "$out" = "qlt $version" ] || { echo "install_test: qlt --version gave '$out'" >&2; exit 1; }

if ! command -v man >/dev/null; then
  echo "install_test: man is not installed; the page was not rendered" >&2
  exit 77
fi
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >"$prefix/page.txt")
[ -z "$warnings" ] || { echo "install_test: man -l warns:"$'\n'"$warnings" >&2; exit 1; }
grep -q "qlt - point out close repetitions" "$prefix/page.txt" ||
  { echo "install_test: man -l did not render the page" >&2; exit 1; }
echo "install_test: installed and ran qlt $version and its manual page"
