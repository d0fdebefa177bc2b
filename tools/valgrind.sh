#!/usr/bin/env bash
# Runs every test program under valgrind memcheck, from a Debug build without
# the sanitizers (valgrind cannot run a program built with them). The
# end-to-end tests start the qlt binary under valgrind too, through the
# harness's QLT_TEST_WRAPPER. Exits non-zero when any program fails or
# valgrind reports an error.
#
#   tools/valgrind.sh                  # every test program
#   tools/valgrind.sh e2e_tests        # only the named ones
#   VALGRIND_BUILD=/tmp/vg tools/valgrind.sh
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${VALGRIND_BUILD:-$root/build/valgrind}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQLT_SANITIZE=OFF -DQLT_WERROR=ON \
  >/dev/null || exit 2
cmake --build "$build" -j "$jobs" >/dev/null || exit 2

memcheck=(valgrind --quiet --leak-check=full --error-exitcode=1)
# A fault in qlt shows as this status, which no test expects, and as
# valgrind's report on standard error.
export QLT_TEST_WRAPPER="valgrind --quiet --leak-check=full --error-exitcode=97"

if [ $# -gt 0 ]; then
  programs=()
  for name in "$@"; do programs+=("$build/tests/$name"); done
else
  programs=("$build"/tests/*_tests)
fi

failed=()
start=$(date +%s)
for program in "${programs[@]}"; do
  name=$(basename "$program")
  begun=$(date +%s)
  echo "=== $name"
  skip=()
  # Under valgrind a program does not stop on the SIGTSTP that its own
  # handler raises again, so the Ctrl-Z run would wait for a stop that never
  # comes; nor does it stop on the SIGTTOU of a terminal change from the
  # background, which fails instead. The sanitizer build runs both.
  [ "$name" = e2e_tests ] && skip=(--gtest_filter=-Reliability.CtrlZAtAQuestionThenContinue:Reliability.QuestionInTheBackgroundGoesOnAfterFg)
  [ "$name" = console_tests ] && skip=(--gtest_filter=-TerminalTest.CtrlZStopsWithTheSettingsBackAndTheQuestionGoesOn)
  if "${memcheck[@]}" "$program" --gtest_brief=1 "${skip[@]}"; then
    echo "=== $name passed in $(( $(date +%s) - begun )) s"
  else
    echo "=== $name FAILED in $(( $(date +%s) - begun )) s"
    failed+=("$name")
  fi
done

# qlt outside the test harness: a run with every pass and a dump, on the
# sample text.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$root/sample/ozero.txt" "$scratch/"
echo "=== qlt -a -d on the sample"
if (cd "$scratch" && valgrind --quiet --leak-check=full --error-exitcode=97 \
      "$build/src/qlt" -a -d ozero.txt >/dev/null); then
  echo "=== qlt passed"
else
  echo "=== qlt FAILED"
  failed+=("qlt")
fi

echo "=== $(( $(date +%s) - start )) s in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "=== failed: ${failed[*]}"
  exit 1
fi
echo "=== all passed"
