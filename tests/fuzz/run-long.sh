#!/usr/bin/env bash
# Runs each disc libFuzzer target (ASan + UBSan) for 60 seconds with a fresh corpus.
# Usage: tests/fuzz/run-long.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
cmake --build "$build" --target disc_fuzzers
corpus_root=$(mktemp -d)
trap 'rm -rf "$corpus_root"' EXIT
for target in cue_sheet iso_directory chd_image; do
  mkdir -p "$corpus_root/$target"
  echo "== disc_fuzz_$target for ${seconds}s"
  "$build/tests/fuzz/disc_fuzz_$target" -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix="$build/tests/fuzz/" "$corpus_root/$target"
done
