#!/usr/bin/env bash
# Figures of qlt: whole runs on a novel with and without the wordcount pass
# (words per second, findings, peak memory), the reading of the text through
# the real reader in each encoding (CP866, its UTF-8 form, its Windows-1251
# form read by a one-byte code page's entry), then the microbenchmarks of the
# similarity and of the context window, reference and fast path, on word
# pairs of the same text. bench/compare.sh puts qlt side by side with a
# regular expression scan.
#
# Environment: QLT_CORPUS_DIR (default ../shared/corpus beside the repository),
# BENCH_BUILD (default build/bench), BENCH_RUNS (timed runs of each kind,
# default 7), BENCH_PAIR_WORDS (words taken for the microbenchmark, default
# 20000).
set -euo pipefail
# qlt writes in the user's locale; the figures are of the C locale's runs,
# whose output is as it always was.
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
corpus=${QLT_CORPUS_DIR:-$root/../shared/corpus}
runs=${BENCH_RUNS:-7}
pair_words=${BENCH_PAIR_WORDS:-20000}
novel=tolstoy_anna_karenina.txt

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --- Build -------------------------------------------------------------------

echo "Building the Release benchmark build in $build ..."
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQLT_BENCH=ON -DQLT_TESTS=OFF \
  -DQLT_SANITIZE=OFF -DQLT_WERROR=OFF &&
  cmake --build "$build" -j "$(nproc)" --target qlt similarity_bench reading_bench; } >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "bench: the build failed (Google Benchmark comes with libbenchmark-dev)" >&2
  exit 1
fi
qlt=$build/src/qlt
pair_bench=$build/bench/similarity_bench
reading_bench=$build/bench/reading_bench

# --- The text ----------------------------------------------------------------

# A made-up Russian text when the corpus is absent: about as many words and
# bytes as the novel, one paragraph per line, sentences of words drawn with a
# skewed frequency from a fixed made-up vocabulary, some capitalised names.
# Park-Miller's generator stays exact in awk's doubles, so every awk gives the
# same bytes.
generate_text() {
  LC_ALL=C awk -v words=270000 'BEGIN {
    seed = 20240601
    split("a1 a2 a3 a4 a7 aa ab ac ad af e0 e1 e2 e5 e7 e8", cons, " ")
    split("a0 a5 a8 ae e3 eb ef", vows, " ")
    for (i = 1; i <= 16; i++) cons[i] = byte(cons[i])
    for (i = 1; i <= 7; i++) vows[i] = byte(vows[i])
    split("a0 a5 a8 ae a9 ac e2 ec", ends, " ")
    for (i = 1; i <= 8; i++) ends[i] = byte(ends[i])
    vocabulary = 4000
    for (w = 0; w < vocabulary; w++) {
      # The most frequent words are the short ones, as in real prose.
      syllables = w < 40 ? 1 : 1 + int(rnd() * 4)
      word = ""
      for (s = 0; s < syllables; s++) word = word cons[1 + int(rnd() * 16)] vows[1 + int(rnd() * 7)]
      if (w >= 40 && rnd() < 0.5) word = word ends[1 + int(rnd() * 8)]
      vocab[w] = word
    }
    written = 0
    while (written < words) {
      line = "   "
      sentences = 2 + int(rnd() * 8)
      for (t = 0; t < sentences && written < words; t++) {
        length_ = 4 + int(rnd() * 16)
        for (k = 0; k < length_ && written < words; k++) {
          u = rnd()
          word = vocab[int(vocabulary * u * u * u)]
          if (k == 0 || rnd() < 0.02) word = upper(substr(word, 1, 1)) substr(word, 2)
          line = line word
          written++
          if (k + 1 < length_) line = line (rnd() < 0.1 ? ", " : " ")
        }
        u = rnd()
        line = line (u < 0.85 ? "." : u < 0.93 ? "?" : "!")
        if (t + 1 < sentences) line = line " "
      }
      print line
    }
  }
  function rnd() {
    seed = (seed * 16807) % 2147483647
    return seed / 2147483647
  }
  function hexValue(h) { return index("0123456789abcdef", substr(h, 1, 1)) * 16 - 16 + index("0123456789abcdef", substr(h, 2, 1)) - 1 }
  function byte(h) { return sprintf("%c", hexValue(h)) }
  # CP866 capitals: а..п are 0x20 below their lower case, р..я 0x50 below.
  function upper(c,   h) {
    if (!("x" in capital)) {
      capital["x"] = "X"
      for (h = 160; h <= 239; h++) capital[sprintf("%c", h)] = sprintf("%c", h < 176 ? h - 32 : h - 80)
    }
    return capital[c]
  }'
}

cd "$scratch"
if [ -f "$corpus/$novel" ]; then
  name=$novel
  cp "$corpus/$novel" "$name"
  text_about="the corpus novel $novel (CP866, $(wc -c <"$name") bytes)"
else
  name=generated.txt
  generate_text >"$name"
  text_about="a generated made-up Russian text (no $novel under $corpus; CP866, $(wc -c <"$name") bytes)"
fi

# --- Whole runs ----------------------------------------------------------------

# The trailer's labels in CP866: "Строк:", "Слов:", "Срабатываний:", "Записано:".
lines_label=$'\x91\xe2\xe0\xae\xaa:'
words_label=$'\x91\xab\xae\xa2:'
findings_label=$'\x91\xe0\xa0\xa1\xa0\xe2\xeb\xa2\xa0\xad\xa8\xa9:'
written_label=$'\x87\xa0\xaf\xa8\xe1\xa0\xad\xae:'

# Words, findings and written of the last trailer in quillet.log.
trailer_counts() {
  LC_ALL=C awk -v l="$lines_label" -v w="$words_label" -v f="$findings_label" -v r="$written_label" '
    { sub(/\r$/, "") }
    $1 == l && $5 == w && $7 == f && $9 == r { counts = $6 " " $8 " " $10 }
    END { if (counts == "") exit 1; print counts }' quillet.log
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

have_time=0
[ -x /usr/bin/time ] && /usr/bin/time -v true >/dev/null 2>&1 && have_time=1

failed() {
  echo "bench: qlt $name $* ended with a non-zero status" >&2
  exit 1
}

# One kind of run: a warm-up, then $runs timed runs. Sets the globals below.
measure() {
  local times=() cpus=() counts="" i t0 t1 rss
  peak_kib=0
  for ((i = 0; i <= runs; i++)); do
    rm -f quillet.log
    t0=$(date +%s.%N)
    if [ "$have_time" = 1 ]; then
      /usr/bin/time -v -o time.txt "$qlt" "$name" "$@" >/dev/null || failed "$@"
    else
      "$qlt" "$name" "$@" >/dev/null || failed "$@"
    fi
    t1=$(date +%s.%N)
    local got
    got=$(trailer_counts) || { echo "bench: no trailer in quillet.log after qlt $name $*" >&2; exit 1; }
    if [ -n "$counts" ] && [ "$got" != "$counts" ]; then
      echo "bench: the runs disagree ($counts, then $got): was a key pressed?" >&2
      exit 1
    fi
    counts=$got
    if ((i == 0)); then continue; fi
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
    if [ "$have_time" = 1 ]; then
      rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' time.txt)
      if ((rss > peak_kib)); then peak_kib=$rss; fi
      cpus+=("$(awk -F': ' '/User time|System time/ { s += $2 } END { printf "%.2f", s }' time.txt)")
    fi
  done
  read -r run_words run_findings run_written <<<"$counts"
  run_median=$(printf '%s\n' "${times[@]}" | median)
  run_min=$(printf '%s\n' "${times[@]}" | sort -g | head -1)
  run_max=$(printf '%s\n' "${times[@]}" | sort -g | tail -1)
  run_cpu=n/a
  if [ "$have_time" = 1 ]; then run_cpu=$(printf '%s\n' "${cpus[@]}" | median); fi
  run_rate=$(awk -v w="$run_words" -v t="$run_median" 'BEGIN { printf "%.0f", w / t }')
}

tty_note="none (the key poll finds no keyboard)"
if (: </dev/tty) 2>/dev/null; then tty_note="present (qlt polls it every few milliseconds)"; fi
timer="the largest \"Maximum resident set size\" of /usr/bin/time -v"
timed="/usr/bin/time -v -o time.txt "
if [ "$have_time" = 0 ]; then timer="none (no /usr/bin/time)"; timed=""; fi

echo
echo "Date:     $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Source:   $(git -C "$root" describe --always --dirty 2>/dev/null || echo "not a git tree")"
echo "Machine:  nproc $(nproc), $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "Text:     $text_about"
echo "Load:     $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"
echo "Terminal: $tty_note"
echo "Runs:     $runs timed runs of each kind after one warm-up run; wall clock by date +%s.%N"
echo "          around each run, the median reported"
echo "Memory:   $timer"
if [ "$have_time" = 1 ]; then
  echo "CPU s:    the median of user + system time of /usr/bin/time -v, which the load of"
  echo "          other processes sways less than the wall clock"
fi
echo

printf '%-40s %8s %9s %8s %9s %13s %7s %9s %9s\n' command words findings written "median s" "min-max s" "CPU s" words/s "peak KiB"
report() {
  local peak=$peak_kib
  [ "$have_time" = 1 ] || peak=n/a
  printf '%-40s %8s %9s %8s %9s %13s %7s %9s %9s\n' "qlt $name $*" "$run_words" "$run_findings" \
    "$run_written" "$run_median" "$run_min-$run_max" "$run_cpu" "$run_rate" "$peak"
}
measure -a -rn
with_median=$run_median
report -a -rn
measure -a -rn -c0
without_median=$run_median
report -a -rn -c0
awk -v a="$with_median" -v b="$without_median" 'BEGIN {
  printf "The wordcount (its pass and the word weights in the checking loop) adds %.3f s,\n", a - b
  printf "%.1f %% of the run with it.\n", 100 * (a - b) / a }'
echo "Each run: cd <scratch dir with $name> && $timed$qlt $name <options> >/dev/null"
echo "(quillet.log removed before each run; \"words\" is the trailer's words of the checking loop)"

# --- Reading -------------------------------------------------------------------

echo
echo "Reading the whole text (lines and words, no scoring) in each encoding"
echo "Command: $reading_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $name"
"$reading_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$name" |
  grep -E '^(reading|Benchmark|-)'

# --- Microbenchmark ------------------------------------------------------------

echo
echo "similarity on word pairs: each of the first $pair_words words against the 9 before it"
echo "Command: $pair_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true $name $pair_words"
"$pair_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$name" "$pair_words" |
  tee "$scratch/bench.out"
# The median of each benchmark: the reference similarity and its fast path
# in pairs per second, checkWord and the fast scorer in pairs per second of
# whole words through the window.
for name in similarity/text_pairs fast_similarity/text_pairs check_word/text_words \
  fast_scorer/text_words; do
  rate=$(awk -v b="${name}_median" '$1 == b { for (i = 1; i <= NF; i++) if ($i ~ /^items_per_second=/) print substr($i, 18) }' \
    "$scratch/bench.out")
  echo "$name: ${rate:-n/a} pairs per second (median of 5)"
done
