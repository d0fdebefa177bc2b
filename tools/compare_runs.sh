#!/usr/bin/env bash
# Compares two qlt binaries run for run: the same inputs and option sets,
# each run in a fresh folder and followed by a resumed run (-ry) in the same
# folder, then the run log, standard output, standard error and exit status
# compared byte for byte. A change that is meant to leave every run as it
# was must give 0 differences.
#
#   tools/compare_runs.sh [-k] BEFORE [AFTER]
#
# BEFORE and AFTER are each a qlt binary or a git revision (built here as a
# Release binary, in build/compare/REV). AFTER defaults to the working tree's
# Release build (make release). -k keeps the work folder to look at the
# differences. The corpus comes from QLT_CORPUS_DIR or ../shared/corpus; its
# texts are skipped, saying so, when it is not there.
#
# Inputs: every corpus text as it is, the novels converted to UTF-8 by
# iconv, the samples and the end-to-end fixtures, and hostile bytes of our
# own (random, NULs, CR only, a long line, an empty file). Option sets: the
# end-to-end tests' sets under -a, each resumed after the text has grown by
# its own first 40 lines, and --format=gnu and --format=json, which
# run once (they keep no log). Every run is under LC_ALL=C, as the tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

keep=0
if [ "${1:-}" = "-k" ]; then keep=1; shift; fi
[ $# -ge 1 ] || { sed -n '2,20p' "$0"; exit 2; }

# A binary as given, or one built from a revision in a worktree of its own.
binary_of() {
  local what=$1
  if [ -x "$what" ] && [ -f "$what" ]; then
    realpath "$what"
    return
  fi
  local rev
  rev=$(git rev-parse --verify "$what^{commit}") || { echo "no binary or revision: $what" >&2; exit 2; }
  local tree="$root/build/compare/src-$rev" out="$root/build/compare/$rev"
  if [ ! -x "$out/src/qlt" ]; then
    rm -rf "$tree"
    git worktree add --detach -f "$tree" "$rev" >/dev/null 2>&1
    cmake -S "$tree" -B "$out" -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF >/dev/null
    cmake --build "$out" -j "$(nproc)" >/dev/null
    git worktree remove --force "$tree"
  fi
  echo "$out/src/qlt"
}

before=$(binary_of "$1")
if [ $# -ge 2 ]; then
  after=$(binary_of "$2")
else
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQLT_TESTS=OFF >/dev/null
  cmake --build build/release -j "$(nproc)" >/dev/null
  after=$root/build/release/src/qlt
fi

work=$(mktemp -d)
if [ $keep -eq 0 ]; then trap 'rm -rf "$work"' EXIT; fi
inputs=$work/inputs
mkdir -p "$inputs"

corpus=${QLT_CORPUS_DIR:-$root/../shared/corpus}
if [ -d "$corpus" ]; then
  for f in tolstoy_anna_karenina.txt gogol_mertvye_dushi.txt pushkin_evgeny_onegin.txt \
    maint_guide_ch1.txt chekhov_dama.doc; do
    cp "$corpus/$f" "$inputs/"
  done
  for f in gogol_mertvye_dushi pushkin_evgeny_onegin; do
    iconv -f cp866 -t utf-8 "$corpus/$f.txt" >"$inputs/${f}_utf8.txt"
  done
else
  echo "compare_runs: the corpus is not at $corpus: its texts are left out" >&2
fi
cp sample/*.txt "$inputs/"
for f in tests/e2e/fixtures/*.txt tests/e2e/fixtures/*.doc; do cp "$f" "$inputs/fixture_$(basename "$f")"; done
# Hostile bytes, the same every time. random.bin and nuls.txt are refused as
# no text unless an encoding is given: the --encoding=cp866 set reads them.
python3 - "$inputs" <<'EOF'
import random, sys
d = sys.argv[1]
rnd = random.Random(19)
open(f"{d}/random.bin", "wb").write(bytes(rnd.randrange(256) for _ in range(40000)))
open(f"{d}/nuls.txt", "wb").write(b"\0" * 5000 + "рама рама\n".encode("cp866") + b"\0" * 100)
open(f"{d}/cr_only.txt", "wb").write("рама мама\rрама дама\r".encode("cp866") * 300)
open(f"{d}/long_line.txt", "wb").write(("рама мама " * 3000).encode("cp866"))
open(f"{d}/long_line_utf8.txt", "wb").write(("«рама» — мама ё " * 3000).encode("utf-8"))
open(f"{d}/empty.txt", "wb").write(b"")
EOF

option_sets=(
  "-a -rn"
  "-a -rn -c0"
  "-a -rn -l30"
  "-a -rn -l1 -s100"
  "-a -rn -s300 -c100"
  "-a -rn -d"
  "-a -rn -p"
  "-a -rn -w"
  "-a -rn -w40 -c0"
  "-a -rn --encoding=cp866"
  "--format=gnu"
  "--format=json -c0"
)

# One run of `bin` with `opts` on `input` in `dir`: its outputs kept as files.
run_one() {
  local bin=$1 dir=$2 tag=$3 input=$4
  shift 4
  local status=0
  (cd "$dir" && LC_ALL=C timeout 300 "$bin" "$@" "$input" >"$tag.out" 2>"$tag.err" </dev/null) || status=$?
  echo "$status" >"$dir/$tag.status"
}

runs=0
diffs=0
for input in "$inputs"/*; do
  name=$(basename "$input")
  for i in "${!option_sets[@]}"; do
    read -r -a opts <<<"${option_sets[$i]}"
    for side in before after; do
      bin=$before
      [ $side = after ] && bin=$after
      dir=$work/runs/$name/$i/$side
      mkdir -p "$dir"
      cp "$input" "$dir/$name"
      run_one "$bin" "$dir" first "$name" "${opts[@]}"
      runs=$((runs + 1))
      if [[ ${opts[0]} != --format=* ]]; then
        # The text grows before the resumed run, so that it skips the lines
        # checked and checks the new ones.
        chmod u+w "$dir/$name"
        head -n 40 "$input" >>"$dir/$name"
        resumed=("${opts[@]/-rn/-ry}")
        run_one "$bin" "$dir" resumed "$name" "${resumed[@]}"
        runs=$((runs + 1))
      fi
    done
    if ! diff -r -q "$work/runs/$name/$i/before" "$work/runs/$name/$i/after" >/dev/null; then
      diffs=$((diffs + 1))
      echo "DIFFERS: $name with ${option_sets[$i]}"
      diff -r -q "$work/runs/$name/$i/before" "$work/runs/$name/$i/after" | sed 's/^/  /' || true
    fi
  done
done

echo "compare_runs: $((runs / 2)) run pairs ($(ls "$inputs" | wc -l) inputs x ${#option_sets[@]} option sets, each resumed once but --format), $diffs differing"
if [ $keep -eq 1 ]; then echo "compare_runs: the runs are in $work/runs"; fi
[ $diffs -eq 0 ]
