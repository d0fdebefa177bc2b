#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one for a bounded time
# from its seed corpus. Exits non-zero when a target finds a crash, a sanitizer
# report, a leak or a broken invariant, and says where the input is.
#
#   fuzz/run.sh [seconds per target, default 20] [target ...]
#
# With 0 seconds each target only runs its seeds once.
#
# QLT_FUZZ_BUILD sets the build directory (default build/fuzz),
# QLT_FUZZ_SANITIZERS the sanitizers (default address,undefined; "thread"
# for ThreadSanitizer, in a build directory of its own), and QLT_FUZZ_JOBS
# the parallel jobs of the build (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${1:-20}
shift || true
case "$seconds" in
  '' | *[!0-9]*)
    echo "fuzz/run.sh: the time per target must be a number of seconds, not '$seconds'" >&2
    exit 2
    ;;
esac
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(command_line tokenizer resume similarity finding_report checking_loop charset
    lsp_messages document_markdown document_html document_fb2 document_docx document_odt
    document_run)
fi

build=${QLT_FUZZ_BUILD:-$root/build/fuzz}
case "$build" in /*) ;; *) build=$root/$build ;; esac

# clang and its fuzzer runtime are not on every machine; install them as the
# CI script installs the rest of the tool chain.
fuzzer_runtime() {
  [ -f "$(clang++ -print-file-name="libclang_rt.fuzzer-$(uname -m).a" 2>/dev/null)" ]
}
if ! command -v clang++ >/dev/null || ! fuzzer_runtime; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev
  else
    echo "fuzz/run.sh: needs clang++ with libFuzzer (Debian: clang libclang-rt-dev)" >&2
    exit 2
  fi
fi

mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DQLT_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DQLT_FUZZ_SANITIZERS="${QLT_FUZZ_SANITIZERS:-address,undefined}" \
  >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
# qlt and the terminal probe beside the targets: they link the libraries
# without the fuzzer's instrumentation, which must stay in the targets' copies.
cmake --build "$build" -j "${QLT_FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}" \
  --target qlt_fuzz_targets qlt qlt_tty_probe

failed=()
for target in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$target
  seeds=$root/fuzz/corpus/$target
  if [ ! -x "$binary" ] || [ ! -d "$seeds" ]; then
    echo "fuzz/run.sh: no target '$target'" >&2
    exit 2
  fi
  # A scratch corpus, so that the seeds in the repository stay as they are.
  work=$build/work/$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/crashes" "$work/tmp"
  cp "$seeds"/* "$work/corpus/"

  echo "== $target: ${seconds}s"
  if [ "$seconds" -eq 0 ]; then limit=-runs=0; else limit=-max_total_time=$seconds; fi
  status=0
  # Temporary files of the target (the resume target's run log) go under $work/tmp.
  TMPDIR=$work/tmp "$binary" "$limit" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/crashes/" "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/fuzz.log" || true

  crashes=$(find "$work/crashes" -type f | sort)
  if [ "$status" -ne 0 ] || [ -n "$crashes" ]; then
    failed+=("$target")
    echo "!! $target failed (status $status); the end of its log ($work/fuzz.log):"
    tail -n 60 "$work/fuzz.log"
    for crash in $crashes; do
      echo "!! crash input: $crash"
      echo "   reproduce:   $binary $crash"
    done
  fi
done

passed=$((${#targets[@]} - ${#failed[@]}))
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failing targets: ${failed[*]}"
fi
echo "fuzz: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
