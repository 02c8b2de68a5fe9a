#!/usr/bin/env bash
# Seconds per sweep of the dense kernel and of the sparse sampler's sweeps
# (3 each) from chain states of the synthetic corpus (k = 100, 200, 500,
# 1000 after 20 or 30 sweeps, and k = 1000 after 2) and of the bundled
# paragraphs (k = 100, 200, 500, 1000 after 40 sweeps), without R. Run
# from the package root after bench/training/sparse.R has written DIR/synthetic.rds:
#   bash bench/training/sparse-core.sh LIB DIR OUT   (OUT: a directory for the states)
# Output: bench/training/sparse-core.out.
set -euo pipefail
lib=$1; work=$2; out=$3
mkdir -p "$out"
# shellcheck source=bench/training/core-states.sh
. bench/training/core-states.sh
state synthetic 100 20 syn100
state synthetic 200 20 syn200
state synthetic 500 20 syn500
state synthetic 1000 30 syn1000
state synthetic 1000 2 syn1000s2
for k in 100 200 500 1000; do state sotu $k 40 sotu$k; done
g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include bench/training/sparse-core.cpp \
  -o "$out/sparse-core"
for s in syn100 syn200 syn500 syn1000s2 syn1000 sotu100 sotu200 sotu500 \
         sotu1000; do
  echo "== $s"
  "$out/sparse-core" "$out/$s" 3 both
done
