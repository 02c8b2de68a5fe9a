# The main job: installs what is needed, installs quillmere from this
# checkout and runs a small training call. Run from the package root:
#   Rscript tools/main-job.R
source(file.path("tools", "deps.R"))
install_missing(package_deps("."))
install_checkout(".")
library(quillmere)

set.seed(42)
n_docs <- 20L
doc_len <- 30L
words <- sample(0:49, n_docs * doc_len, replace = TRUE)
offsets <- seq.int(0L, by = doc_len, length.out = n_docs + 1L)
times <- seq(0.05, 0.95, length.out = n_docs)
fit <- quillmere:::qm_gibbs_cpp(words, offsets, times, rep(1, n_docs),
                                n_topics = 4L, vocab_size = 50L,
                                alpha = 0.1, beta = 0.01, n_iter = 100L,
                                verbose = TRUE)
str(fit)
