#!/usr/bin/env bash
# The script runner's loop (bench/script_loop.rbs under rbhost) and the same
# loop in C++ against the host stand-in (rbhost_loop_twin), in turn REPS
# times on 64 MiB (which of the two goes first alternates), as measurements
# for the report. Both must make the same stream, or the run fails.
#
#   bash bench/script_loop.sh BUILD REPS OUT.tsv
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
reps=$2
out=$3
mib=64
rbhost=$build/runner/rbhost
twin=$build/runner/rbhost_loop_twin

script_times=()
twin_times=()
for ((i = 0; i < reps; i++)); do
  if ((i % 2 == 0)); then
    s=$("$rbhost" --strict bench/script_loop.rbs "$mib" 64 64)
    t=$("$twin" "$mib" 64 64)
  else
    t=$("$twin" "$mib" 64 64)
    s=$("$rbhost" --strict bench/script_loop.rbs "$mib" 64 64)
  fi
  echo "$s"
  echo "$t"
  # Both must have made the same stream; only the name and the time differ.
  same_s=${s#*: }
  same_t=${t#*: }
  if [ "${same_s% time_us=*}" != "${same_t% time_us=*}" ]; then
    echo "the script and its twin disagree" >&2
    exit 1
  fi
  script_times+=("$(awk -v us="${s##*time_us=}" 'BEGIN { printf "%.9g", us / 1e6 }')")
  twin_times+=("$(awk -v us="${t##*time_us=}" 'BEGIN { printf "%.9g", us / 1e6 }')")
done
bytes=$((mib * 1024 * 1024))
join() {
  local IFS=,
  echo "$*"
}
{
  printf 'script-loop\t%sMiB\t%s\tplugin\t%s\n' "$mib" "$bytes" "$(join "${script_times[@]}")"
  printf 'script-loop\t%sMiB\t%s\tzlib\t%s\n' "$mib" "$bytes" "$(join "${twin_times[@]}")"
} >"$out"
