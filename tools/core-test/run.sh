#!/usr/bin/env bash
# Builds and runs the native core's own test without R (core-test.cpp), with
# the package's floating-point flags. Run from anywhere:
#   tools/core-test/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CXX:-g++}" -std=c++14 -O2 -ffp-contract=off -Wall -Wextra -Werror \
  -I"$root/inst/include" "$root/tools/core-test/core-test.cpp" \
  -o "$work/core-test"
"$work/core-test" "$root/tools/core-test/cases.txt"
