#!/usr/bin/env bash
# Runs each fuzz target for a fixed time from its corpus in tests/fuzz/<target>/corpus (new
# inputs go to a scratch folder, so the repository's corpus stays as it is). A crash, a leak
# or undefined behaviour fails the run and leaves the input (and each target's log) in
# <build>/fuzz-artifacts/.
#   scripts/fuzz.sh BUILD_DIR [SECONDS_PER_TARGET]
set -euo pipefail
build=${1:?build folder}
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in csv schema form table; do
  scratch=$(mktemp -d)
  echo "fuzz: $target for ${seconds}s"
  # The fuzzer's own status decides (the filter only shortens what is shown).
  status=0
  "$build/bin/${target}_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$scratch" "$root/tests/fuzz/$target/corpus" \
    > "$artifacts/$target.log" 2>&1 || status=$?
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|.*runtime error|.*Test unit written)' \
    "$artifacts/$target.log" || true
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "fuzz: $target failed (status $status); its log and input in $artifacts" >&2
    exit 1
  fi
done
