#!/usr/bin/env bash
# A configure of a copy of the tree with one feature's CMakeLists.txt removed fails and names the target.
set -euo pipefail
src=$1
copy=$(mktemp -d); trap 'rm -rf "$copy"' EXIT
# The sources only (no build tree): what git knows of, or everything but build/ outside a checkout.
if git -C "$src" rev-parse >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")
else
  (cd "$src" && find . -path ./build -prune -o -type f -print0 | xargs -0 cp --parents -t "$copy")
fi
rm -f "$copy/app/features/distribution/CMakeLists.txt"
if out=$(cmake -S "$copy" -B "$copy/build" -G Ninja 2>&1); then
  echo "configure passed without the distribution feature"; exit 1
fi
grep -q 'tv_feature_distribution' <<<"$out" || { echo "the target is not named:"; echo "$out" | tail -20; exit 1; }
echo "ok"
