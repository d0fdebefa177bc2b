#!/usr/bin/env bash
# Instructions of one run on one CPU, counted by callgrind: repeatable on a
# loaded machine, where wall times are not. Runs `qlt NOVEL -a -rn` (or the
# options given) pinned to one CPU, so that qlt starts no thread, and prints
# the total and the inclusive counts of the parts of a run: the scoring,
# the reading of the words, the progress line, the findings' report and
# log records, and the wordcount pass. The kernel's part (the writes
# themselves) is not counted.
#
#   bench/profile.sh [qlt options]       default: -a -rn
#
# Environment: QLT_BIN (default: the qlt built in BENCH_BUILD, by default
# build/profile, Release with debug information), QLT_CORPUS_DIR (default
# ../shared/corpus beside the repository), BENCH_CPU (the CPU, default the
# first this script may use), PROFILE_OUT (keep callgrind's file there).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/profile}
corpus=${QLT_CORPUS_DIR:-$root/../shared/corpus}
novel=tolstoy_anna_karenina.txt
options=("$@")
[ ${#options[@]} -gt 0 ] || options=(-a -rn)

for tool in valgrind callgrind_annotate taskset; do
  if ! command -v "$tool" >/dev/null; then
    echo "profile: $tool is needed (packages valgrind, util-linux)" >&2
    exit 1
  fi
done
if [ ! -f "$corpus/$novel" ]; then
  echo "profile: the corpus novel is not here: $corpus/$novel" >&2
  exit 1
fi

if [ -z "${QLT_BIN:-}" ]; then
  echo "Building the Release qlt with debug information in $build ..."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF -DQLT_SANITIZE=OFF \
    -DQLT_WERROR=OFF -DCMAKE_CXX_FLAGS=-g >/dev/null
  cmake --build "$build" -j "$(nproc)" --target qlt >/dev/null
  QLT_BIN=$build/src/qlt
fi
qlt=$(readlink -f "$QLT_BIN")
cpu=${BENCH_CPU:-$(python3 -c 'import os; print(min(os.sched_getaffinity(0)))')}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$corpus/$novel" "$scratch/$novel"
cd "$scratch"
out=${PROFILE_OUT:-$scratch/callgrind.out}

echo "qlt:     $qlt"
echo "Run:     taskset -c $cpu valgrind --tool=callgrind qlt $novel ${options[*]} >/dev/null"
# A --format run with findings exits 1, as linters do: only 2 and above
# are failures.
status=0
taskset -c "$cpu" valgrind --tool=callgrind --callgrind-out-file="$out" \
  "$qlt" "$novel" "${options[@]}" >/dev/null 2>valgrind.txt || status=$?
if [ "$status" -gt 1 ]; then
  echo "profile: the run ended with status $status" >&2
  cat valgrind.txt >&2
  exit 1
fi
callgrind_annotate --inclusive=yes "$out" >annotated.txt 2>/dev/null

# The inclusive count of the first function whose name matches, or 0.
count_of() {
  awk -v pattern="$1" '$0 ~ pattern && $1 ~ /^[0-9,]+$/ { gsub(",", "", $1); print $1; exit }' \
    annotated.txt | grep . || echo 0
}
total=$(awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1; exit }' annotated.txt)
row() {
  awk -v name="$1" -v n="$2" -v t="$total" 'BEGIN {
    printf "%-44s %14.1f M %6.1f %%\n", name, n / 1e6, 100 * n / t }'
}
echo
printf '%-44s %16s %8s\n' part instructions share
row "the whole run" "$total"
row "the checking loop (fastCheckingLoop)" "$(count_of 'qlt::fastCheckingLoop\(')"
row "  scoring: FastScorer::checkWord" "$(count_of 'qlt::FastScorer::checkWord\(')"
row "    of it, pairSimilarity" "$(count_of 'pairSimilarity\(')"
row "    of it, describing the word" "$(count_of 'qlt::FastScorer::describeCurrent\(')"
row "    of it, the findings: report, records" "$(count_of 'FindingLocator::onFinding\(')"
row "  scoring: FastScorer::shiftWindow" "$(count_of 'qlt::FastScorer::shiftWindow\(')"
row "  reading the words: nextWord" "$(count_of 'qlt::nextWord\(')"
row "    of it, the lines: nextLine" "$(count_of 'qlt::nextLine\(')"
row "    of it, the progress line: wordRead" "$(count_of 'RunHooks::wordRead\(')"
row "the wordcount pass (runWordCount)" "$(count_of 'qlt::runWordCount\(')"
echo "(nextWord includes the wordcount pass's reading and, with threads, the scout's;"
echo " on one CPU there are none. Counts are inclusive: a part includes what it calls.)"
