#!/usr/bin/env bash
# Fails when a library reaches up: an include of a header that belongs to a
# layer above its own, or a CMake link to such a layer. The build already
# refuses such an include (each library exports only its own folder); this
# check says which line is wrong, and also catches a link that would make
# the header visible again.
set -euo pipefail
cd "$(dirname "$0")/.."

layers=(document text console freq score editor report lsp driver)  # bottom up
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

# Which layer a project header belongs to: the folder that holds it.
layer_of_header() {
  local name=$1 l
  for l in "${layers[@]}"; do
    [ -f "src/$l/$name" ] && { echo "$l"; return; }
  done
  echo ""
}

fail=0
for l in "${layers[@]}"; do
  for file in src/$l/*.h src/$l/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r line; do
      header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
      # A path with a folder in it sidesteps the include roots.
      if [[ $header == */* ]]; then
        echo "$file: $line: include project headers by their name alone"
        fail=1
        continue
      fi
      owner=$(layer_of_header "$header")
      if [ -z "$owner" ]; then
        echo "$file: $line: no such header in src/"
        fail=1
      elif [ "${rank[$owner]}" -gt "${rank[$l]}" ]; then
        echo "$file: $line: $l may not include a header of $owner, a layer above it"
        fail=1
      fi
    done < <(grep -E '^#include "' "$file" || true)
  done
done

# target_link_libraries(qlt_<a> PUBLIC|PRIVATE qlt_<b> ...): every b below a.
while IFS= read -r line; do
  target=$(sed -E 's/.*target_link_libraries\(qlt_([a-z]+).*/\1/' <<<"$line")
  [ -n "${rank[$target]+x}" ] || continue
  for dep in $(grep -oE 'qlt_[a-z]+' <<<"${line#*qlt_$target}"); do
    dep=${dep#qlt_}
    [ -n "${rank[$dep]+x}" ] || continue
    if [ "${rank[$dep]}" -ge "${rank[$target]}" ]; then
      echo "src/CMakeLists.txt: qlt_$target may not link qlt_$dep"
      fail=1
    fi
  done
done < <(grep -E 'target_link_libraries\(qlt_' src/CMakeLists.txt)

if [ $fail -ne 0 ]; then
  echo "layering check failed: the layers are, bottom up: ${layers[*]}"
  exit 1
fi
echo "layering check passed"
