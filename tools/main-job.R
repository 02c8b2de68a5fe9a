# The main job: installs what is needed, installs quillmere from this
# checkout, fits a topic model to the bundled State of the Union corpus,
# prints every topic's top words and peak year and draws the topics over
# time to man/figures/topics-over-time.png. Run from the package root:
#   Rscript tools/main-job.R
source(file.path("tools", "deps.R"))
install_missing(package_deps("."))
install_checkout(".")
library(quillmere)

# 50 topics resolve the addresses' themes finely enough that, for example,
# the war with Mexico gets a topic of its own. Everything else keeps
# qm_fit()'s defaults; its 500 sweeps take well under a minute on one core.
k <- 50
seed <- 3

cat(sprintf("State of the Union, %d paragraphs, %d terms, %d tokens, %d-%d\n",
            nrow(sotu_dtm), ncol(sotu_dtm), as.integer(sum(sotu_dtm)),
            min(sotu_docs$year), max(sotu_docs$year)))
cat(sprintf("Fitting %d topics, seed %d\n", k, seed))
set.seed(seed)
started <- proc.time()[["elapsed"]]
fit <- qm_fit(sotu_dtm, sotu_docs$year, k = k, verbose = TRUE)
elapsed <- proc.time()[["elapsed"]] - started
cat(sprintf("Fitted in %.1f s\n\n", elapsed))

topics <- qm_topic_time(fit, n_terms = 8)
topics <- topics[order(topics$mode), ]
cat("Topics in order of their peak year (peak year, share of tokens, top words):\n")
cat(sprintf("%2d  %4.0f  %4.1f%%  %s", topics$topic, topics$mode,
            100 * topics$share, topics$label), sep = "\n")

png_file <- file.path("man", "figures", "topics-over-time.png")
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
grDevices::png(png_file, width = 1400, height = 2000, res = 150)
plot(fit, main = sprintf("State of the Union, %d-%d: %d topics over time",
                         min(sotu_docs$year), max(sotu_docs$year), k),
     xlab = "year")
invisible(grDevices::dev.off())
cat(sprintf("\nWrote %s\n", png_file))
