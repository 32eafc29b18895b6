#!/usr/bin/env bash
# `zerud test` next to its yardstick, as whole processes: a package of about
# 17 MB (46 executables from /usr/bin and 31 C++ headers, imploded where
# that makes them smaller) checked by `zerud test` and by zerud_storm_check
# (libstorm's explode and zlib's CRC over the same records), alternately,
# RUNS times each (default 10). Prints each program's median wall-clock
# and CPU time, and the ratio of the medians.
#
# Needs the host build (zerud, bench/zerud_storm_check) and the win32
# build's zerud32.exe; uses ZERUD_BUILD_PREFIX as scripts/builds.sh does.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=../scripts/builds.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/builds.sh"
runs=${RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/bin" "$work/tree/text"
find /usr/bin -maxdepth 1 -type f -perm -u+x -size +200k -size -1500k | sort | head -46 |
  xargs -I{} cp {} "$work/tree/bin/"
find /usr/include/c++/*/bits -type f -size +40k | sort | head -40 | xargs -I{} cp {} "$work/tree/text/"
"$ZERUD_BUILD_HOST/zerud" pack -q --no-target -o "$work/pkg.exe" "$work/tree"
echo "package: $(stat -c %s "$work/pkg.exe") bytes, $(find "$work/tree" -type f | wc -l) files," \
  "$(du -sb "$work/tree" | cut -f1) bytes unpacked"

# One run: "wall cpu" in seconds.
timed() {
  /usr/bin/time -f "%e %U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/zerud.times"
: >"$work/storm.times"
for _ in $(seq "$runs"); do
  timed "$ZERUD_BUILD_HOST/zerud" test -q "$work/pkg.exe" >>"$work/zerud.times"
  timed "$ZERUD_BUILD_HOST/bench/zerud_storm_check" "$work/pkg.exe" >>"$work/storm.times"
done
# The median of one column (1 wall, 2 cpu) of a program's times.
column_median() { cut -d' ' -f"$2" "$work/$1.times" | median; }

for program in zerud storm; do
  printf '%-6s median wall %.3f s, cpu %.3f s\n' "$program" "$(column_median "$program" 1)" \
    "$(column_median "$program" 2)"
done
awk -v sw="$(column_median storm 1)" -v zw="$(column_median zerud 1)" \
  -v sc="$(column_median storm 2)" -v zc="$(column_median zerud 2)" \
  'BEGIN { printf "zerud test is %.1fx faster (wall), %.1fx (cpu)\n", sw / zw, sc / zc }'
