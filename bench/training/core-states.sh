# Sourced by the native benchmarks' scripts (bench/training/sparse-core.sh,
# bench/training/mh-core.sh): `state CORPUS K SWEEPS NAME` writes the chain state
# NAME into $out with bench/training/sparse-state.R (library $lib, corpora in $work),
# unless it is there already.
state() {
  [ -f "$out/$4/z.bin" ] && return
  Rscript bench/training/sparse-state.R --lib="$lib" --work="$work" --out="$out/$4" \
    --corpus="$1" --k="$2" --sweeps="$3" > "$out/$4.log"
}
