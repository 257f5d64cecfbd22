#!/usr/bin/env bash
# Runs every libFuzzer target (ASan + UBSan) for 60 seconds with a fresh corpus, each with the input
# size its ctest pass uses. The targets are the ones the build configured (its
# tests/fuzz/long-run-targets.txt), so a new target is run without being listed here.
# Usage: tests/fuzz/run-long.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
list="$build/tests/fuzz/long-run-targets.txt"
if [[ ! -s "$list" ]]; then
  echo "run-long.sh: $list is missing: configure $build first, with clang and its fuzzer runtime installed" >&2
  exit 1
fi
mapfile -t lines < "$list"
custom_targets=$(for line in "${lines[@]}"; do [[ -n "$line" ]] && echo "${line%% *}"; done | sort -u)
# shellcheck disable=SC2086
cmake --build "$build" --target $custom_targets
corpus_root=$(mktemp -d)
trap 'rm -rf "$corpus_root"' EXIT
count=0
for line in "${lines[@]}"; do
  [[ -n "$line" ]] || continue
  read -r _ target max_len <<< "$line"
  mkdir -p "$corpus_root/$target"
  echo "== $target for ${seconds}s"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" \
    -artifact_prefix="$build/tests/fuzz/" "$corpus_root/$target"
  count=$((count + 1))
done
echo "run-long.sh: $count targets ran for ${seconds}s each"
