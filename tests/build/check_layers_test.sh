#!/usr/bin/env bash
# check-layers passes on the tree, and fails on a copy where the core includes a feature header, or a feature's
# domain a screen's or a widget's header, naming the offending line.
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
rm "$copy/app/core/scratch_layer.h"
for include in '"features/home/presentation/bloc/project_bloc.h"' '"core/widgets/normal_text.h"' '<QWidget>' \
  '<QtWidgets/QDialog>'; do
  printf '#pragma once\n#include %s\n' "$include" > "$copy/app/features/home/domain/scratch_layer.h"
  if out=$("$copy/scripts/check-layers" "$copy" 2>&1); then
    echo "check-layers passed on a domain header that includes $include"; exit 1
  fi
  grep -qF "app/features/home/domain/scratch_layer.h:2: the domain of a feature includes" <<<"$out" ||
    { echo "the offending line is not named:"; echo "$out"; exit 1; }
done
echo "ok"
