#!/usr/bin/env bash
# Runs the whole test suite against the native code under the checks that
# CRAN's additional checks use, and in a debug build:
#   --asan      a build with AddressSanitizer and UndefinedBehaviorSanitizer,
#               run in the machine's R with the sanitizer runtime preloaded;
#   --valgrind  a normal build, run under valgrind's memcheck;
#   --tsan      a build with ThreadSanitizer, running the tests of the
#               threaded sweep and fold-in (test-threads.R, test-foldin.R;
#               --filter chooses others);
#   --debug     a build with the flags of pkgload's debug builds
#               (-UNDEBUG -g -O0), in which Rcpp aborts R on a failed
#               conversion instead of throwing.
# With none of these flags the ASan, valgrind and debug stages run.
# --fuzz-calls N sets the number of malformed calls the suite makes (default
# 10000); --filter REGEX runs only the test files whose names match. Any
# sanitizer report, any valgrind error, memory definitely lost in the
# package's code or a failing test makes the script exit non-zero. Run from
# anywhere:
#   tools/check-native.sh [--asan] [--valgrind] [--tsan] [--debug]
#                         [--fuzz-calls N] [--filter REGEX] [--keep]
# --keep leaves the build and the logs in the work directory it prints.
set -euo pipefail

usage() { sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

run_asan=0
run_valgrind=0
run_tsan=0
run_debug=0
fuzz_calls=10000
filter=
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --asan) run_asan=1 ;;
    --valgrind) run_valgrind=1 ;;
    --tsan) run_tsan=1 ;;
    --debug) run_debug=1 ;;
    --fuzz-calls) fuzz_calls="${2:?--fuzz-calls needs a number}"; shift ;;
    --filter) filter="${2:?--filter needs a regular expression}"; shift ;;
    --keep) keep=1 ;;
    -h|--help) usage ;;
    *) echo "unknown option: $1" >&2; usage 2 >&2 ;;
  esac
  shift
done
if [ "$run_asan" = 0 ] && [ "$run_valgrind" = 0 ] && [ "$run_tsan" = 0 ] &&
   [ "$run_debug" = 0 ]; then
  run_asan=1
  run_valgrind=1
  run_debug=1
fi
case "$fuzz_calls" in
  ''|*[!0-9]*) echo "--fuzz-calls must be a positive integer" >&2; exit 2 ;;
esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmere-native.XXXXXX")
if [ "$keep" = 1 ]; then
  echo "work directory: $work"
else
  trap 'rm -rf "$work"' EXIT
fi

# Builds from a clean copy so that objects compiled with other flags, in the
# checkout or from the other stage, are never linked in.
install_build() {  # <library> <Makevars file>
  local pkg="$work/pkg-$(basename "$1")"
  mkdir -p "$pkg" "$1"
  tar -C "$root" --exclude=.git --exclude='*.o' --exclude='*.so' -cf - . |
    tar -C "$pkg" -xf -
  if ! R_MAKEVARS_USER="$2" R CMD INSTALL --no-test-load --library="$1" \
      "$pkg" > "$1.install.log" 2>&1; then
    cat "$1.install.log"
    return 1
  fi
}

# The suite as tools/run-tests.R runs it, against the build in <library>.
run_suite() {  # <library> [command prefix...]
  local lib="$1"
  shift
  ( cd "$root" &&
    QUILLMERE_USE_INSTALLED=1 QUILLMERE_FUZZ_CALLS="$fuzz_calls" \
      QUILLMERE_TEST_FILTER="$filter" QUILLMERE_BIG_TESTS= R_LIBS="$lib" "$@" )
}

# A failed suite under <stage> fails the script; shows the end of its log.
check_suite() {  # <stage> <log> <exit status>
  if [ "$3" != 0 ]; then
    echo "test suite under $1 failed (exit $3):"
    tail -n 60 "$2"
    status=1
  fi
}

# The runner's closing count line from <log>.
suite_count() {  # <log>
  local count
  count=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$1" | tail -n 1 || true)
  echo "${count:-no test count (the run was cut short)}"
}

(cd "$root" &&
  Rscript -e 'source("tools/deps.R"); install_missing(package_deps("."))')

status=0

if [ "$run_asan" = 1 ]; then
  echo "== ASan/UBSan: build"
  start=$SECONDS
  san="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
  cat > "$work/Makevars.asan" <<EOF
CXXFLAGS = -g -O1 $san
CXX11FLAGS = -g -O1 $san
CXX14FLAGS = -g -O1 $san
CXX17FLAGS = -g -O1 $san
CXX20FLAGS = -g -O1 $san
LDFLAGS = $san
EOF
  install_build "$work/lib-asan" "$work/Makevars.asan"
  libasan=$(gcc -print-file-name=libasan.so)
  if [ ! -e "$libasan" ]; then
    echo "no ASan runtime found (gcc -print-file-name=libasan.so)" >&2
    exit 1
  fi
  echo "== ASan/UBSan: test suite ($fuzz_calls malformed calls)"
  mkdir -p "$work/asan-reports"
  # R's own allocations are not tracked for leaks; a failed allocation
  # must come back as NULL so that R can raise its error as usual.
  suite=0
  run_suite "$work/lib-asan" env LD_PRELOAD="$libasan" \
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:log_path=$work/asan-reports/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$work/asan-reports/ubsan" \
    Rscript tools/run-tests.R > "$work/asan.log" 2>&1 || suite=$?
  # The tests make R ask for tables no machine has; with
  # allocator_may_return_null ASan notes each such refusal, which is no fault.
  cat "$work"/asan-reports/* 2>/dev/null |
    grep -v -E '^==[0-9]+==WARNING: AddressSanitizer failed to allocate 0x[0-9a-f]+ bytes$' \
    > "$work/asan-reports.txt" || true
  reports=$(cat "$work/asan-reports.txt" "$work/asan.log" |
            grep -c -E 'ERROR: [A-Za-z]+Sanitizer|runtime error:' || true)
  if [ -s "$work/asan-reports.txt" ] || [ "$reports" != 0 ]; then
    echo "ASan/UBSan REPORTS:"
    cat "$work/asan-reports.txt"
    grep -E -A 20 'runtime error:|AddressSanitizer' "$work/asan.log" || true
    status=1
  fi
  check_suite "ASan/UBSan" "$work/asan.log" "$suite"
  echo "ASan/UBSan summary: $(suite_count "$work/asan.log"); sanitizer reports: $reports; exit $suite; $((SECONDS - start)) s"
fi

if [ "$run_valgrind" = 1 ]; then
  echo "== valgrind: build"
  start=$SECONDS
  : > "$work/Makevars.plain"
  install_build "$work/lib-plain" "$work/Makevars.plain"
  echo "== valgrind: test suite ($fuzz_calls malformed calls)"
  mkdir -p "$work/valgrind"
  suite=0
  run_suite "$work/lib-plain" R --no-save --no-restore --quiet \
    -d "valgrind --error-exitcode=1 --leak-check=full --log-file=$work/valgrind/vg.%p.log" \
    -f tools/run-tests.R > "$work/valgrind.log" 2>&1 || suite=$?
  # Leak records that name the package's code: its shared library, its
  # sources, the core's headers or its namespace.
  awk '
    /are definitely lost in loss record/ { block = $0; inblock = 1; next }
    inblock && /^==[0-9]+== *$/ { if (block ~ /quillmere|(src|include\/quillmere)\/[A-Za-z0-9_]+\.(cpp|h)/) print block "\n"; inblock = 0; next }
    inblock { block = block "\n" $0 }
  ' "$work"/valgrind/vg.*.log > "$work/valgrind-package-leaks.txt"
  errors=$( { grep -h 'ERROR SUMMARY' "$work"/valgrind/vg.*.log || true; } |
           awk '{ n += $4 } END { print n + 0 }')
  main_log=$(grep -l 'LEAK SUMMARY' "$work"/valgrind/vg.*.log | head -n 1 || true)
  echo "valgrind summary:"
  [ -n "$main_log" ] && sed -n '/HEAP SUMMARY/,$p' "$main_log" | sed 's/^==[0-9]*== //'
  if [ "$errors" != 0 ]; then
    echo "valgrind ERRORS ($errors):"
    grep -h -B 2 -A 25 -E '^==[0-9]+== (Invalid|Conditional|Use of uninit|Syscall param|Mismatched|Source and destination)' \
      "$work"/valgrind/vg.*.log | head -n 200
    status=1
  fi
  if [ -s "$work/valgrind-package-leaks.txt" ]; then
    echo "memory definitely lost in quillmere's code:"
    cat "$work/valgrind-package-leaks.txt"
    status=1
  fi
  check_suite "valgrind" "$work/valgrind.log" "$suite"
  echo "valgrind summary: $(suite_count "$work/valgrind.log"); errors: $errors; definitely lost in quillmere: $(grep -c 'definitely lost' "$work/valgrind-package-leaks.txt" || true) records; exit $suite; $((SECONDS - start)) s"
fi

if [ "$run_tsan" = 1 ]; then
  echo "== ThreadSanitizer: build"
  start=$SECONDS
  tsan="-fsanitize=thread -fno-omit-frame-pointer"
  cat > "$work/Makevars.tsan" <<EOF
CXXFLAGS = -g -O1 $tsan
CXX11FLAGS = -g -O1 $tsan
CXX14FLAGS = -g -O1 $tsan
CXX17FLAGS = -g -O1 $tsan
CXX20FLAGS = -g -O1 $tsan
LDFLAGS = $tsan
EOF
  install_build "$work/lib-tsan" "$work/Makevars.tsan"
  libtsan=$(gcc -print-file-name=libtsan.so)
  if [ ! -e "$libtsan" ]; then
    echo "no TSan runtime found (gcc -print-file-name=libtsan.so)" >&2
    exit 1
  fi
  # The threaded sweep's and fold-in's tests unless --filter says otherwise.
  tsan_filter=${filter:-threads|foldin}
  echo "== ThreadSanitizer: tests matching '$tsan_filter'"
  mkdir -p "$work/tsan-reports"
  suite=0
  # The runtime is preloaded into R's own binary alone, and dropped from
  # the environment once R runs: the shell that R's front end and system()
  # start does not survive it.
  cat > "$work/tsan-suite.R" <<'EOF'
Sys.unsetenv("LD_PRELOAD")
source(file.path("tools", "run-tests.R"))
EOF
  r_home=$(R RHOME)
  ( filter=$tsan_filter
    run_suite "$work/lib-tsan" env R_HOME="$r_home" LD_PRELOAD="$libtsan" \
      TSAN_OPTIONS="halt_on_error=0:log_path=$work/tsan-reports/tsan" \
      "$r_home/bin/exec/R" --no-echo --no-restore \
      --file="$work/tsan-suite.R" ) > "$work/tsan.log" 2>&1 || suite=$?
  reports=$(cat "$work"/tsan-reports/* "$work/tsan.log" 2>/dev/null |
            grep -c -E '(WARNING|ERROR|FATAL): ThreadSanitizer' || true)
  if [ "$reports" != 0 ]; then
    echo "ThreadSanitizer REPORTS:"
    cat "$work"/tsan-reports/* 2>/dev/null | head -n 200
    grep -E -A 20 'ThreadSanitizer' "$work/tsan.log" | head -n 100 || true
    status=1
  fi
  check_suite "ThreadSanitizer" "$work/tsan.log" "$suite"
  echo "ThreadSanitizer summary: $(suite_count "$work/tsan.log"); reports: $reports; exit $suite; $((SECONDS - start)) s"
fi

if [ "$run_debug" = 1 ]; then
  echo "== debug build: build"
  start=$SECONDS
  # As pkgload::load_all() and devtools compile: NDEBUG undefined, so that
  # a conversion Rcpp refuses aborts R unless the routines refuse it first.
  echo "CXXFLAGS += -UNDEBUG -g -O0" > "$work/Makevars.debug"
  install_build "$work/lib-debug" "$work/Makevars.debug"
  echo "== debug build: test suite ($fuzz_calls malformed calls)"
  suite=0
  run_suite "$work/lib-debug" Rscript tools/run-tests.R \
    > "$work/debug.log" 2>&1 || suite=$?
  check_suite "the debug build" "$work/debug.log" "$suite"
  echo "debug build summary: $(suite_count "$work/debug.log"); exit $suite; $((SECONDS - start)) s"
fi

if [ "$status" = 0 ]; then echo "native checks passed"; else echo "native checks FAILED"; fi
exit "$status"
