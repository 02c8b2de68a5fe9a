#!/usr/bin/env bash
# Static checks of the package's C++ with clang-tidy: bug-prone patterns,
# the clang static analyser, portability and performance. Exits non-zero on
# any finding in src/ or in the native core's headers (inst/include/, read
# through the sources that include them), and on any routine whose
# generated wrapper converts an argument itself. Run from the package root:
# bash tools/lint-native.sh
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-tidy > /dev/null || { echo "clang-tidy not found" >&2; exit 2; }
r_include=$(Rscript -e 'cat(R.home("include"))')
rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
# String building on the error path is not worth optimising. The x86
# intrinsics sit behind a compile-time guard and a run-time processor check,
# with a portable path beside them.
checks='-*,bugprone-*,clang-analyzer-*,performance-*,portability-*,-bugprone-easily-swappable-parameters,-performance-inefficient-string-concatenation,-portability-simd-intrinsics'

# RcppExports.cpp is generated. Four files at a time: each run parses R's
# and Rcpp's headers again.
files=$(ls src/*.cpp | grep -v '^src/RcppExports.cpp$')
out=$(printf '%s\n' $files |
  xargs -P 4 -I{} clang-tidy {} --quiet --checks="$checks" \
    --header-filter='(src|inst/include)/.*' -- -std=c++14 -I"$r_include" \
    -I"$rcpp_include" -Iinst/include -ffp-contract=off 2>/dev/null || true)
findings=$(printf '%s\n' "$out" |
  grep -E '^[^ ]*(src|inst/include)/.*(warning|error):' || true)
if [ -n "$findings" ]; then
  printf '%s\n' "$out"
  exit 1
fi

# Every routine takes its arguments as SEXP and converts them through
# calls.h: a conversion Rcpp refuses in the generated wrapper aborts R in a
# build without NDEBUG (pkgload's) instead of raising an R error.
typed=$(grep -n 'input_parameter<' src/RcppExports.cpp |
  grep -v 'input_parameter< SEXP >' || true)
if [ -n "$typed" ]; then
  echo "routines that leave the conversion of an argument to Rcpp (take it" \
    "as SEXP and convert it with calls.h):"
  printf '%s\n' "$typed"
  exit 1
fi
echo "clang-tidy: no findings in src/ and inst/include/ ($(printf '%s\n' $files | wc -l) files); every routine converts its own arguments"
