# Precomputes the three-chain prevalence table the vignette
# "Topics over time in the State of the Union" shows, and saves it as
# inst/extdata/prevalence-chains.rds (three fits take too long for a
# vignette that R CMD build runs).
#
# Run from the package root, with this checkout installed:
#   Rscript data-raw/prevalence-chains.R
#
# The first chain is the vignette's own fit (same documents, seed and
# sweeps), so its topic numbers are the vignette's. Two fits run at a time.
suppressPackageStartupMessages(library(quillmere))
held_out <- which(sotu_docs$address %in% seq(5, 240, by = 10))
train <- setdiff(seq_len(nrow(sotu_dtm)), held_out)
fits <- parallel::mclapply(5:7, function(seed) {
  set.seed(seed)
  suppressWarnings(qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 50,
                          n_iter = 200, verbose = FALSE))
}, mc.cores = 2L)
money <- which.max(fits[[1]]$phi[, "currency"] * fits[[1]]$phi[, "silver"])
chains <- qm_prevalence(fits, smooth = TRUE, topics = money,
                        group = sotu_docs$address[train])
chains <- as.data.frame(chains)
saveRDS(chains, file.path("inst", "extdata", "prevalence-chains.rds"),
        version = 2)
cat("money topic", money, "saved", nrow(chains), "rows\n")
