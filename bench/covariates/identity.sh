#!/usr/bin/env bash
# Fits without covariates are bit-identical to those of the build without
# them: bench/core/golden.R records every native training and fold-in case
# with one build and checks them with the other, and a few whole fits
# (qm_fit() under the default learned priors, keywords, two threads, the
# sparse sampler) are compared field by field.
# Run from the package root, each build installed in a library of its own:
#   bash bench/covariates/identity.sh <lib-before> <lib-after> > bench/covariates/identity.out
set -euo pipefail
before=$1
after=$2
echo "# command: bash bench/covariates/identity.sh $*"
echo "# commit: $(git rev-parse --short HEAD); the build before: main at $(git rev-parse --short main), the branch merged with it"
echo "# date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "# versions: $(Rscript -e 'cat(R.version.string)'), quillmere $(R_LIBS=$after Rscript -e 'cat(format(packageVersion("quillmere")))')"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
R_LIBS=$before Rscript bench/core/golden.R record "$tmp/golden.rds" > /dev/null
R_LIBS=$after Rscript bench/core/golden.R check "$tmp/golden.rds"
fits='
suppressMessages(library(quillmere))
keep <- sotu_docs$year >= 1950
x <- sotu_dtm[keep, ]
time <- sotu_docs$year[keep]
run <- function(...) {
  set.seed(11)
  f <- suppressWarnings(qm_fit(x, time, k = 12, n_iter = 120,
                               calibrate = FALSE, ...))
  f[c("z", "ndk", "nkw", "nkw_mean", "theta", "phi", "psi", "alpha", "beta",
      "trace")]
}
out <- list(learned = run(),
            keywords = run(keywords = list(war = c("war", "military"))),
            threads = run(threads = 2),
            sparse = run(sampler = "sparse"))
saveRDS(out, commandArgs(TRUE)[1])
'
R_LIBS=$before Rscript -e "$fits" "$tmp/before.rds"
R_LIBS=$after Rscript -e "$fits" "$tmp/after.rds"
Rscript -e '
a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
for (n in names(a)) cat(sprintf("qm_fit(%s): %s\n", n,
  if (identical(a[[n]], b[[n]])) "every field identical" else "DIFFERS"))
' "$tmp/before.rds" "$tmp/after.rds"
