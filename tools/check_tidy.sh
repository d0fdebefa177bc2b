#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# src/, in parallel, from the compile commands of a build of its own (clang,
# without the tests). Any finding fails: .clang-tidy makes each an error.
# TIDY_BUILD sets the build folder (default build/tidy), JOBS the parallel
# runs (default one per core).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${TIDY_BUILD:-build/tidy}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
[ -n "$runner" ] || { echo "check_tidy: run-clang-tidy not found (Debian: clang-tidy)" >&2; exit 1; }

# The configure step alone writes compile_commands.json and the generated
# sources; nothing is compiled.
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DQLT_TESTS=OFF \
  >/dev/null

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
# The runner asks for colours even into a file: they are taken out.
# The runner takes a regular expression of the files: the checkout's path
# is taken literally, whatever characters it holds.
files="^$(printf '%s' "$PWD/src/" | sed 's/[][\\.*^$+?(){}|]/\\&/g')"
"$runner" -quiet -j "$jobs" -p "$build" "$files" 2>&1 | sed -E 's/\x1b\[[0-9;]*m//g' >"$log" ||
  status=$?
# Only the findings and their notes; not the runner's echo of each command.
if [ "$status" -ne 0 ] || grep -qE '(warning|error):' "$log"; then
  grep -vE '^(clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Error while processing)' "$log" >&2 || true
  echo "check_tidy: clang-tidy found problems in src/" >&2
  exit 1
fi
echo "check_tidy: clean"
