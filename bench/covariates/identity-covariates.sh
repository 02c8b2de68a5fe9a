#!/usr/bin/env bash
# Fits with covariates in the document prior are bit-identical between two
# builds (here: before and after the documents' alpha was formed once per
# piece and the burn-in ran as one piece): the default schedule, one with
# its own burn-in and cadence, n_iter = "auto", and a fit continued, each
# compared field by field.
# Run from the package root, each build installed in a library of its own:
#   bash bench/covariates/identity-covariates.sh <lib-before> <lib-after> > bench/covariates/identity-covariates.out
set -euo pipefail
before=$1
after=$2
echo "# command: bash bench/covariates/identity-covariates.sh $*"
echo "# commit: $(git rev-parse --short HEAD); the build before: ${BEFORE_DESC:-the one in $before}"
echo "# date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "# versions: $(Rscript -e 'cat(R.version.string)'), quillmere $(R_LIBS=$after Rscript -e 'cat(format(packageVersion("quillmere")))')"
tmp=${KEEP_DIR:-$(mktemp -d)}
[ -n "${KEEP_DIR:-}" ] || trap 'rm -rf "$tmp"' EXIT
fits='
suppressMessages(library(quillmere))
keep <- sotu_docs$year >= 1950
x <- sotu_dtm[keep, ]
docs <- sotu_docs[keep, ]
docs$party <- factor(docs$party)
time <- docs$year
fields <- c("z", "ndk", "nkw", "nkw_mean", "theta", "phi", "psi", "alpha",
            "beta", "trace", "covariates", "prior")
run <- function(...) {
  set.seed(11)
  suppressWarnings(qm_fit(x, time, k = 8, calibrate = FALSE,
                          prevalence = ~ party, data = docs, ...))
}
# The formula keeps the environment it was written in, which differs
# between sessions; everything else is compared as it is.
pick <- function(f) {
  f <- unclass(f)[fields]
  environment(f$covariates$info$formula) <- emptyenv()
  attr(f$covariates$info$terms, ".Environment") <- emptyenv()
  f
}
cont <- run(n_iter = 60)
set.seed(12)
cont <- suppressWarnings(qm_continue(cont, 60))
out <- list(default = pick(run(n_iter = 120)),
            schedule = pick(run(n_iter = 100,
                                learn = list(burnin = 23, every = 10,
                                             covariates_every = 7))),
            auto = pick(run(n_iter = "auto")),
            continued = pick(cont))
saveRDS(out, commandArgs(TRUE)[1])
'
R_LIBS=$before Rscript -e "$fits" "$tmp/before.rds"
R_LIBS=$after Rscript -e "$fits" "$tmp/after.rds"
Rscript -e '
a <- readRDS(commandArgs(TRUE)[1]); b <- readRDS(commandArgs(TRUE)[2])
for (n in names(a)) {
  same <- mapply(identical, a[[n]], b[[n]])
  cat(sprintf("%s: %d trace rows, %s\n", n, nrow(a[[n]]$trace),
              if (all(same)) "every field identical" else
                paste("DIFFERS in", paste(names(same)[!same], collapse = ", "))))
}
' "$tmp/before.rds" "$tmp/after.rds"
