#!/usr/bin/env bash
# check-layers passes on the tree, and fails on a copy where the core includes a feature header, naming the
# offending line.
set -euo pipefail
src=$1
"$src/scripts/check-layers" "$src" >/dev/null
copy=$(mktemp -d); trap 'rm -rf "$copy"' EXIT
cp -r "$src/app" "$src/scripts" "$copy/"
printf '#pragma once\n#include "features/home/domain/entities/project_entity.h"\n' > "$copy/app/core/scratch_layer.h"
if out=$("$copy/scripts/check-layers" "$copy" 2>&1); then
  echo "check-layers passed on a core header that includes a feature"; exit 1
fi
grep -q 'app/core/scratch_layer.h:2: .*#include "features/home/domain/entities/project_entity.h"' <<<"$out" ||
  { echo "the offending line is not named:"; echo "$out"; exit 1; }
echo "ok"
