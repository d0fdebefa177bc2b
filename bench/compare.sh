#!/usr/bin/env bash
# Side-by-side figures on the corpus novel (see bench/README.md):
#   1. qlt -a -rn, with and without the wordcount pass, against a scan of
#      the decoded text for adjacent repeated words with one regular
#      expression of the system's Python, on 1 CPU, 2 CPUs and all the CPUs
#      the script may use, each run pinned there with taskset; interleaved
#      runs, medians of the wall and the CPU time, the ratio qlt / regex, and
#      the threads each program started (counted with strace);
#   2. the same -a run on a terminal (a pseudo-terminal) against the run with
#      standard output redirected to /dev/null from the same terminal, and
#      the write and poll calls of each when strace is there;
#   3. the time and peak memory on the novel repeated 16 times;
#   4. the novel converted to UTF-8 against the novel in CP866.
#
# Environment: QLT_BIN (default: the Release qlt built in BENCH_BUILD, by
# default build/bench), QLT_CORPUS_DIR (default ../shared/corpus beside the
# repository), BENCH_RUNS (runs of each kind, default 11), PYTHON (default
# /usr/bin/python3), BENCH_CPUS (the CPUs of the pinned runs, as taskset
# -c takes them; default: those this script may run on).
set -euo pipefail
# qlt writes in the user's locale; the figures are of the C locale's runs,
# whose output is as it always was.
export LC_ALL=C

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build/bench}
corpus=${QLT_CORPUS_DIR:-$root/../shared/corpus}
runs=${BENCH_RUNS:-11}
python=${PYTHON:-/usr/bin/python3}
novel=tolstoy_anna_karenina.txt

if [ ! -f "$corpus/$novel" ]; then
  echo "compare: the corpus novel is not here: $corpus/$novel" >&2
  exit 1
fi
if [ ! -x "$python" ]; then
  echo "compare: no Python at $python (set PYTHON)" >&2
  exit 1
fi
if ! command -v taskset >/dev/null; then
  echo "compare: taskset (util-linux) is needed to pin the runs" >&2
  exit 1
fi

built=0
if [ -z "${QLT_BIN:-}" ]; then
  built=1
  echo "Building the Release qlt in $build ..."
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF -DQLT_SANITIZE=OFF \
    -DQLT_WERROR=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target qlt >/dev/null
  QLT_BIN=$build/src/qlt
fi
qlt=$(readlink -f "$QLT_BIN")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$corpus/$novel" "$scratch/$novel"
cd "$scratch"

# The timing helper: runs a command N times per kind, interleaved, and prints
# the median wall time of each kind with its minimum and maximum, then the
# median CPU time (user and system, all threads). A kind is "plain" (output
# to /dev/null, no terminal), "tty" (under a fresh pseudo-terminal, which is
# its controlling terminal, standard input, output and error) or
# "tty-redirected" (the same, standard output to /dev/null). quillet.log is
# removed first.
cat >timing.py <<'EOF'
import os, pty, statistics, subprocess, sys, time

cpu_times = []

def plain(cmd):
    t = time.monotonic()
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             start_new_session=True)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - t
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("compare: %s ended with status %d" % (" ".join(cmd), child.returncode))
    cpu_times.append(usage.ru_utime + usage.ru_stime)
    return elapsed

def tty(cmd, redirect):
    t = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        if redirect:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, 1)
        os.execv(cmd[0], cmd)
    received = 0
    while True:
        try:
            data = os.read(fd, 1 << 16)
        except OSError:
            break
        if not data:
            break
        received += len(data)
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.monotonic() - t
    cpu_times.append(usage.ru_utime + usage.ru_stime)
    os.close(fd)
    if status != 0:
        sys.exit("compare: %s ended with status %d" % (" ".join(cmd), status))
    return elapsed

def run(kind, cmd):
    if os.path.exists("quillet.log"):
        os.remove("quillet.log")
    if kind == "plain":
        return plain(cmd)
    return tty(cmd, kind == "tty-redirected")

n = int(sys.argv[1])
kinds = []  # (label, kind, command)
for argument in sys.argv[2:]:  # "label|kind|command"
    label, kind, command = argument.split("|", 2)
    kinds.append((label, kind, command.split()))
times = {label: [] for label, _, _ in kinds}
cpu = {label: [] for label, _, _ in kinds}
for label, kind, cmd in kinds:  # one warm-up run of each
    run(kind, cmd)
for _ in range(n):
    for label, kind, cmd in kinds:
        times[label].append(run(kind, cmd))
        cpu[label].append(cpu_times[-1])
for label, _, _ in kinds:
    t = sorted(times[label])
    print("%s %.4f %.4f %.4f %.4f" % (label, statistics.median(t), t[0], t[-1],
                                      statistics.median(cpu[label])))
EOF

cat >regex_scan.py <<'EOF'
import re, sys
text = open(sys.argv[1], "rb").read().decode("cp866")
print(len(re.findall(r"\b(\w{3,})\s+\1\b", text, re.IGNORECASE)))
EOF

median_of() { awk -v l="$1" '$1 == l { print $2 }' timings.txt; }
range_of() { awk -v l="$1" '$1 == l { print $3 "-" $4 }' timings.txt; }
cpu_of() { awk -v l="$1" '$1 == l { print $5 }' timings.txt; }

# The CPUs of the pinned runs: the first one, the first two, and all of
# them, of those this script may run on (or BENCH_CPUS).
allowed=${BENCH_CPUS:-$("$python" -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')}
cat >cpu_list.py <<'EOF'
import sys
cpus = []
for part in sys.argv[1].split(","):
    low, _, high = part.partition("-")
    cpus.extend(range(int(low), int(high or low) + 1))
print(" ".join(map(str, cpus)))
EOF
read -r -a cpu_list <<<"$("$python" cpu_list.py "$allowed")"
pinned_sets=("${cpu_list[0]}")
if [ "${#cpu_list[@]}" -ge 2 ]; then pinned_sets+=("${cpu_list[0]},${cpu_list[1]}"); fi
if [ "${#cpu_list[@]}" -gt 2 ]; then pinned_sets+=("$(IFS=,; echo "${cpu_list[*]}")"); fi

# The threads a command starts: its clone calls, counted by strace.
threads_started() {
  if ! command -v strace >/dev/null; then
    echo "?"
    return
  fi
  rm -f quillet.log
  strace -f -qq -e trace=clone,clone3 -o clones.txt "$@" >/dev/null 2>&1 </dev/null
  grep -cE '^[0-9]+ +clone3?\(' clones.txt || true
}

echo
echo "Date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
if [ "$built" = 1 ]; then
  echo "qlt:     $qlt, built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo "this tree")"
else
  echo "qlt:     $qlt (QLT_BIN)"
fi
echo "Python:  $("$python" --version 2>&1) ($python)"
echo "Machine: nproc $(nproc), $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
echo "Load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) at the start"
echo "Text:    $novel, $(wc -c <"$novel") bytes"
echo "Runs:    $runs of each kind, interleaved, after one warm-up of each; medians"
echo

# --- 1. qlt against the regular expression, by CPUs ---------------------------

echo "== qlt against the regular expression scan, pinned to 1, 2 and all CPUs"
echo "   regex: $python regex_scan.py $novel  (re.findall(r\"\\b(\\w{3,})\\s+\\1\\b\", text, re.IGNORECASE) on the decoded text; it finds $("$python" regex_scan.py "$novel") pairs)"
echo "   qlt:   $qlt $novel -a -rn [-c0] >/dev/null"
echo "   each:  taskset -c CPUS ...; CPU s: user + system time of all its threads"
printf '%-5s %-8s %22s %22s %22s %6s %6s %7s %7s %7s %7s\n' CPUs "CPU list" "qlt s (min-max)" \
  "qlt -c0 s" "regex s" ratio "-c0" "qlt CPU" "-c0 CPU" "rx CPU" threads
for cpus in "${pinned_sets[@]}"; do
  count=$(awk -F, '{ print NF }' <<<"$cpus")
  "$python" timing.py "$runs" \
    "qlt|plain|taskset -c $cpus $qlt $novel -a -rn" \
    "qlt-c0|plain|taskset -c $cpus $qlt $novel -a -rn -c0" \
    "regex|plain|taskset -c $cpus $python regex_scan.py $novel" >timings.txt
  started=$(threads_started taskset -c "$cpus" "$qlt" "$novel" -a -rn)
  label=$cpus
  [ "${#label}" -gt 8 ] && label="${cpu_list[0]}-${cpu_list[${#cpu_list[@]} - 1]}"
  awk -v c="$count" -v l="$label" -v a="$(median_of qlt)" -v ar="$(range_of qlt)" \
    -v b="$(median_of qlt-c0)" -v br="$(range_of qlt-c0)" -v r="$(median_of regex)" \
    -v rr="$(range_of regex)" -v ac="$(cpu_of qlt)" -v bc="$(cpu_of qlt-c0)" \
    -v rc="$(cpu_of regex)" -v t="$started" 'BEGIN {
    printf "%-5s %-8s %22s %22s %22s %6.2f %6.2f %7.3f %7.3f %7.3f %7s\n", c, l,
      sprintf("%.4f (%s)", a, ar), sprintf("%.4f (%s)", b, br), sprintf("%.4f (%s)", r, rr),
      a / r, b / r, ac, bc, rc, t }'
done
echo "ratio: median qlt / median regex; threads: those qlt started (the regex scan starts none)"

# --- 2. On a terminal -----------------------------------------------------------

echo
echo "== On a terminal: the -a run on a pseudo-terminal, and with its output redirected"
"$python" timing.py "$runs" \
  "tty|tty|$qlt $novel -a -rn" \
  "redirected|tty-redirected|$qlt $novel -a -rn" >timings.txt
printf '%-28s %10s %15s\n' run "median s" "min-max s"
printf '%-28s %10s %15s\n' "on the terminal" "$(median_of tty)" "$(range_of tty)"
printf '%-28s %10s %15s\n' "output to /dev/null" "$(median_of redirected)" "$(range_of redirected)"
awk -v a="$(median_of tty)" -v b="$(median_of redirected)" 'BEGIN {
  printf "ratio terminal / redirected: %.2f\n", a / b }'
if command -v strace >/dev/null; then
  for kind in tty tty-redirected; do
    rm -f quillet.log
    "$python" - "$kind" "$qlt" "$novel" <<'EOF'
import os, pty, sys
kind, qlt, novel = sys.argv[1:4]
pid, fd = pty.fork()
if pid == 0:
    if kind == "tty-redirected":
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execvp("strace", ["strace", "-f", "-qq", "-c", "-o", "strace.txt", "-e", "trace=write,poll",
                         qlt, novel, "-a", "-rn"])
while True:
    try:
        if not os.read(fd, 1 << 16):
            break
    except OSError:
        break
os.waitpid(pid, 0)
EOF
    # The summary's columns: % time, seconds, usecs/call, calls, [errors,] syscall.
    calls=$(awk '$NF == "write" || $NF == "poll" { printf "%s %s  ", $NF, $4 }' strace.txt)
    echo "system calls, $kind: ${calls:-none counted}"
  done
fi

# --- 3. Sixteen times the novel --------------------------------------------------

echo
echo "== The novel repeated 16 times"
for i in $(seq 16); do cat "$novel"; done >novel16.txt
echo "   $(wc -c <novel16.txt) bytes; /usr/bin/time -f %M $qlt novel16.txt -a -rn [-c0] >/dev/null"
"$python" timing.py 3 "qlt16|plain|$qlt novel16.txt -a -rn" >timings16.txt
"$python" timing.py 3 "qlt1|plain|$qlt $novel -a -rn" >timings1.txt
peak=0
for options in "-a -rn" "-a -rn -c0"; do
  rm -f quillet.log
  if [ -x /usr/bin/time ]; then
    # shellcheck disable=SC2086
    kib=$(/usr/bin/time -f %M "$qlt" novel16.txt $options 2>&1 >/dev/null | tail -1)
    echo "peak RSS, qlt novel16.txt $options: $kib KiB"
    ((kib > peak)) && peak=$kib
  fi
done
t16=$(awk '{ print $2 }' timings16.txt)
t1=$(awk '{ print $2 }' timings1.txt)
awk -v a="$t16" -v b="$t1" 'BEGIN {
  printf "time: %.3f s for 16 times the novel, %.3f s for the novel: %.1f times as long\n", a, b, a / b }'
[ "$peak" -gt 0 ] && awk -v k="$peak" 'BEGIN { printf "peak RSS at most %.1f MiB\n", k / 1024 }'

# --- 4. The novel in UTF-8 -------------------------------------------------------

echo
echo "== The novel in UTF-8 against the same novel in CP866"
"$python" -c "import sys; open('novel-utf8.txt', 'w', encoding='utf-8').write(open(sys.argv[1], 'rb').read().decode('cp866'))" "$novel"
echo "   $(wc -c <novel-utf8.txt) bytes (iconv -f cp866 -t utf-8 of the novel); qlt <text> -a -rn [-c0] >/dev/null"
"$python" timing.py "$runs" \
  "cp866|plain|$qlt $novel -a -rn" \
  "utf8|plain|$qlt novel-utf8.txt -a -rn" \
  "cp866-c0|plain|$qlt $novel -a -rn -c0" \
  "utf8-c0|plain|$qlt novel-utf8.txt -a -rn -c0" >timings.txt
printf '%-28s %10s %15s\n' run "median s" "min-max s"
for label in cp866 utf8 cp866-c0 utf8-c0; do
  printf '%-28s %10s %15s\n' "$label" "$(median_of "$label")" "$(range_of "$label")"
done
awk -v a="$(median_of utf8)" -v b="$(median_of cp866)" -v c="$(median_of utf8-c0)" \
  -v d="$(median_of cp866-c0)" 'BEGIN {
  printf "UTF-8 / CP866: %.2f with the wordcount, %.2f with -c0\n", a / b, c / d }'
