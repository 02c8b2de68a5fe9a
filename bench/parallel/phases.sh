#!/usr/bin/env bash
# Builds bench/parallel/phases.cpp with the package's floating-point flags
# and runs it: bench/parallel/phases.sh D L V K sweeps
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++14 -O2 -ffp-contract=off -pthread \
  -I"$root/inst/include" "$root/bench/parallel/phases.cpp" -o "$work/phases"
echo "# bench/parallel/phases.sh $*; commit $(git -C "$root" rev-parse --short HEAD); $(date -u '+%F %T') UTC; $(${CXX:-g++} --version | head -1)"
echo "# load before: $(cat /proc/loadavg); shared 15-core machine"
"$work/phases" "$@"
echo "# load after: $(cat /proc/loadavg)"
