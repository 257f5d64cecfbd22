#!/usr/bin/env bash
# Runs each libFuzzer target (ASan + UBSan) for 60 seconds with a fresh corpus.
# Usage: tests/fuzz/run-long.sh [build-dir] [seconds]
set -euo pipefail
build=${1:-build}
seconds=${2:-60}
cmake --build "$build" --target disc_fuzzers config_fuzzers net_fuzzers machine_fuzzers debug_fuzzers
corpus_root=$(mktemp -d)
trap 'rm -rf "$corpus_root"' EXIT
for target in disc_fuzz_cue_sheet disc_fuzz_iso_directory disc_fuzz_chd_image config_fuzz_files \
              net_fuzz_qnet_protocol net_fuzz_lobby_frames machine_fuzz_gpu_state machine_fuzz_dma_state \
              machine_fuzz_psx_exe machine_fuzz_boot_state machine_fuzz_guest_program debug_fuzz_request; do
  mkdir -p "$corpus_root/$target"
  echo "== $target for ${seconds}s"
  "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix="$build/tests/fuzz/" "$corpus_root/$target"
done
