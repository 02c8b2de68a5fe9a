# Sourced by the native benchmarks' scripts (bench/sparse-core.sh,
# bench/mh-core.sh): `state CORPUS K SWEEPS NAME` writes the chain state
# NAME into $out with bench/sparse-state.R (library $lib, corpora in $work),
# unless it is there already.
state() {
  [ -f "$out/$4/z.bin" ] && return
  Rscript bench/sparse-state.R --lib="$lib" --work="$work" --out="$out/$4" \
    --corpus="$1" --k="$2" --sweeps="$3" > "$out/$4.log"
}
