#!/usr/bin/env bash
# Builds the benchmarks (preset "bench"), runs them, and prints one table:
# each case's throughput, its time ratio to the same work done with zlib
# directly, the same calls through the host stand-in, and Python's zlib on
# the same data where python3 exists. Writes the chart (docs/bench.png) and
# the table with its context (docs/bench.md).
#
#   bash bench/report.sh
#
# Settings (environment): ZP_BENCH_BUILD (build folder, default build/bench),
# ZP_BENCH_REPS (repetitions, default 7), ZP_BENCH_MIN_TIME (seconds per
# repetition at least, default 0.1), ZP_BENCH_DOCS (where bench.md and
# bench.png go, default docs), ZP_BENCH_CALLGRIND=0 to skip instruction counts.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZP_BENCH_BUILD:-build/bench}
reps=${ZP_BENCH_REPS:-7}
min_time=${ZP_BENCH_MIN_TIME:-0.1}
docs=${ZP_BENCH_DOCS:-docs}
out=$build/report
started=$(date +%s)

say() { printf '== %s\n' "$*" >&2; }

say "configuring and building ($build)"
cmake --preset bench -B "$build" >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2
  exit 1
}
targets=(zp_bench zp_bench_memory)
have_loop=0
if [ -f bench/script_loop.rbs ] && grep -q 'rbhost_loop_twin' runner/CMakeLists.txt 2>/dev/null; then
  targets+=(rbhost rbhost_loop_twin)
  have_loop=1
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >"$build.build.log" 2>&1 || {
  tail -50 "$build.build.log" >&2
  exit 1
}
bench=$build/bench/zp_bench
mkdir -p "$out" "$docs"
rm -f "$out"/*.tsv
tmp=$(mktemp -d "${TMPDIR:-/tmp}/zp-report-XXXXXX")
trap 'rm -rf "$tmp"' EXIT

say "memory of the one-shot functions and of SetInput"
memory_ok=1
"$build/bench/zp_bench_memory" >"$out/memory.md" || memory_ok=0

say "timing every case ($reps repetitions, interleaved; a few minutes)"
"$bench" run "$out/results.tsv" --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  >"$out/run.log" 2>&1 || {
  tail -30 "$out/run.log" >&2
  exit 1
}
results=("$out/results.tsv")

if command -v python3 >/dev/null 2>&1; then
  say "Python's zlib and gzip modules on the same data"
  "$bench" corpus "$tmp/corpus.bin" >"$out/corpus.txt"
  python3 bench/python_peer.py "$tmp/corpus.bin" "$tmp" "$reps" "$min_time" \
    "$out/python.tsv" 2>"$out/python.log"
  results+=("$out/python.tsv")
else
  say "no python3: the Python column stays empty"
fi

if [ "$have_loop" = 1 ]; then
  say "the script loop (rbhost) and its C++ twin"
  bash bench/script_loop.sh "$build" "$reps" "$out/script.tsv" >"$out/script.log" 2>&1 &&
    results+=("$out/script.tsv") || say "script loop failed: see $out/script.log"
fi

counts=$out/counts.tsv
: >"$counts"
if [ "${ZP_BENCH_CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null 2>&1; then
  # Cases of at most 1 MiB whose time ratio wobbles by more than its margin
  # (or misses its target): count their instructions, which repeat exactly,
  # plugin and twin alike.
  "$bench" to-count 1048576 "${results[@]}" >"$out/to-count.txt"
  n=$(wc -l <"$out/to-count.txt")
  say "instruction counts under callgrind for $n case variants"
  while IFS=$'\t' read -r id seconds; do
    # About 50 ms of native work per count, at least one operation; an
    # operation that would take callgrind more than ~30 s is left out.
    iters=$(awk -v s="$seconds" 'BEGIN { n = int(0.05 / s); if (n < 1) n = 1; if (n > 20000) n = 20000; print n }')
    if awk -v s="$seconds" -v n="$iters" 'BEGIN { exit !(s * (n + 1) * 60 > 30) }'; then
      say "  $id: too long for callgrind, left out"
      continue
    fi
    cg=$tmp/callgrind.out
    if valgrind --tool=callgrind --callgrind-out-file="$cg" --toggle-collect=zp_counted_region \
      "$bench" count "$id" "$iters" >"$tmp/cg.log" 2>&1; then
      total=$(awk '/^totals:/ { print $2 }' "$cg")
      awk -v id="$id" -v t="$total" -v n="$iters" 'BEGIN { printf "%s\t%.1f\n", id, t / n }' >>"$counts"
    else
      say "  $id: callgrind failed"
    fi
  done <"$out/to-count.txt"
fi

say "table and chart"
"$bench" table "${results[@]}" --counts "$counts" --markdown "$out/table.md" \
  --chart "$out/chart.gp" --png "$docs/bench.png" >"$out/table.txt"
gnuplot "$out/chart.gp" 2>"$out/gnuplot.log" || {
  cat "$out/gnuplot.log" >&2
  exit 1
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
elapsed=$(($(date +%s) - started))
{
  echo "# Benchmark results"
  echo
  echo "Run on $(date -u '+%Y-%m-%d %H:%M UTC'); $(nproc) processors ($cpu), shared with other work;"
  echo "zlib $(awk '/define ZLIB_VERSION / { gsub(/"/, "", $3); print $3 }' /usr/include/zlib.h),"
  if command -v python3 >/dev/null 2>&1; then
    echo "$(python3 --version 2>&1) (its zlib module: $(python3 -c 'import zlib; print(zlib.ZLIB_RUNTIME_VERSION)'));"
  fi
  echo "$reps repetitions of each case, interleaved at random, CPU time per operation, medians; the report took ${elapsed} s."
  echo
  echo "Data: $(cat "$out/corpus.txt" 2>/dev/null || echo 'the benchmark corpus'). Each size is the corpus's first bytes."
  echo
  echo "Run it again with \`bash bench/report.sh\` (it builds the \`bench\` preset first)."
  echo
  echo "- *twin*: the same work written directly against zlib with the same buffers: the same"
  echo "  output block or buffer, allocated the same way, the same pieces, the same zlib calls. For"
  echo "  the script loop, the twin is the same loop written in C++ against the host stand-in, and"
  echo "  *plugin* is the script under the runner \`rbhost\` (wall time, 64 MiB)."
  echo "- *plugin*: the plugin's registered handlers called directly, through the function pointers"
  echo "  it registered, in the host stand-in (which serves the host entry points they call)."
  echo "- *via host stand-in*: the same calls made through the stand-in's dispatch (libffi), as a"
  echo "  script's calls are; the difference to *plugin* is the stand-in's own cost."
  echo "- *time ratio*: plugin time / twin time, from the medians; *±*: half the spread of the"
  echo "  per-repetition ratios once the highest and lowest are left out."
  echo "- *instructions*: callgrind counts per operation, given where a ratio at 1 MiB or below"
  echo "  wobbles by more than its margin or misses its target; unlike times, they repeat exactly."
  echo "  Where the time ratio wobbles beyond its margin, the instruction ratio decides *met*."
  echo
  cat "$out/table.md"
  echo
  # The rows whose target was missed, from the table's "met" column.
  awk -F' [|] ' '$8 == "no" {
      sub(/^[|] /, "", $1)
      list = list sep $1 ", " $2 ": time ratio " $5 " (target " $7 ")"
      sep = "; "
    }
    END {
      if (list == "") print "Every target with a figure was met in this run."
      else print "Targets missed in this run: " list "."
    }' "$out/table.md" >"$out/missed.txt"
  cat "$out/missed.txt"
  echo
  cat "$out/memory.md"
  echo
  echo "![Throughput by size](bench.png)"
} >"$docs/bench.md"

cat "$out/table.txt"
echo
cat "$out/memory.md"
echo
say "wrote $docs/bench.md and $docs/bench.png in ${elapsed} s"
[ "$memory_ok" = 1 ] || {
  say "a memory bound was not kept (see above)"
  exit 1
}
