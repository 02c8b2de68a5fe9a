#!/usr/bin/env bash
# The alias-table MH sweep beside the dense kernel and the sparse sampler
# (bench/training/mh-core.cpp), 12 sweeps each from the synthetic corpus's k = 1000
# states after 2 and 30 sweeps and the bundled paragraphs' k = 1000 state,
# without R. Run from the package root after bench/training/sparse.R has written
# DIR/synthetic.rds; STATES holds (or receives) the chain states:
#   bash bench/training/mh-core.sh LIB DIR STATES
# Output: bench/training/mh-core.out. Two states run at once (two cores).
set -euo pipefail
lib=$1; work=$2; out=$3
mkdir -p "$out"
# shellcheck source=bench/training/core-states.sh
. bench/training/core-states.sh
state synthetic 1000 2 syn1000s2
state synthetic 1000 30 syn1000
state sotu 1000 40 sotu1000
g++ -std=c++14 -O2 -ffp-contract=off -Iinst/include bench/training/mh-core.cpp \
  -o "$out/mh-core"
modes=dense,sparse,mh2,mh4,mh16
"$out/mh-core" "$out/syn1000s2" 12 $modes > "$out/syn1000s2.out" &
"$out/mh-core" "$out/syn1000" 12 $modes > "$out/syn1000.out"
wait
"$out/mh-core" "$out/sotu1000" 12 $modes > "$out/sotu1000.out"
cat "$out/syn1000s2.out" "$out/syn1000.out" "$out/sotu1000.out" \
  > bench/training/mh-core.out
# The MH chain's target: with 64 cycles a sweep should gain what a dense
# sweep gains.
"$out/mh-core" "$out/sotu1000" 3 dense,mh64 > bench/training/mh-core-check.out
