# The main job: installs what is needed, installs quillmere from this
# checkout (with its vignettes) into the user's R library, where it stays,
# fits a topic model to the bundled State of the Union corpus, prints every
# topic's top words and peak year and draws the topics over time to
# man/figures/topics-over-time.png. Run from the package root:
#   Rscript tools/main-job.R
# The library is R's per-user library (R_LIBS_USER), which every later R
# session searches once it exists; QUILLMERE_LIB names another one.
source(file.path("tools", "deps.R"))

user_library <- function() {
  lib <- Sys.getenv("QUILLMERE_LIB")
  if (!nzchar(lib)) {
    lib <- strsplit(Sys.getenv("R_LIBS_USER"), .Platform$path.sep)[[1]][1]
  }
  if (is.na(lib) || !nzchar(lib)) lib <- .libPaths()[1]
  lib <- path.expand(lib)
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  normalizePath(lib)
}

# R CMD build runs the vignettes; installing the tarball keeps them, so
# that vignette(package = "quillmere") lists them.
install_built <- function(path, lib) {
  r <- file.path(R.home("bin"), "R")
  out <- tempfile("quillmere-build")
  dir.create(out)
  source_dir <- normalizePath(path)
  old <- setwd(out)
  on.exit(setwd(old), add = TRUE)
  status <- system2(r, c("CMD", "build", "--no-manual", shQuote(source_dir)),
                    stdout = "build.log", stderr = "build.log")
  if (status != 0) {
    writeLines(readLines("build.log"))
    stop("R CMD build failed", call. = FALSE)
  }
  tarball <- list.files(out, pattern = "^quillmere_.*[.]tar[.]gz$")
  status <- system2(r, c("CMD", "INSTALL", paste0("--library=", shQuote(lib)),
                         shQuote(tarball)),
                    stdout = "install.log", stderr = "install.log")
  if (status != 0) {
    writeLines(readLines("install.log"))
    stop("R CMD INSTALL failed", call. = FALSE)
  }
}

lib <- user_library()
.libPaths(c(lib, .libPaths()))
install_missing(package_deps("."))
cat(sprintf("Installing quillmere with its vignettes into %s\n", lib))
install_built(".", lib)
library(quillmere, lib.loc = lib)
fresh <- system2(file.path(R.home("bin"), "Rscript"),
                 c("-e", shQuote("cat(.libPaths(), sep = '\\n')")),
                 stdout = TRUE)
if (lib %in% normalizePath(fresh, mustWork = FALSE)) {
  cat("library(quillmere) now works in any new R session.\n\n")
} else {
  cat(sprintf(paste0("%s is not among the libraries a new R session ",
                     "searches; add it with .libPaths(\"%s\") or set ",
                     "R_LIBS_USER.\n\n"), lib, lib))
}

# 50 topics resolve the addresses' themes finely enough that, for example,
# the war with Mexico gets a topic of its own. Everything else keeps
# qm_fit()'s defaults: the chain runs until its log-likelihood levels off
# (about 1,300 sweeps, two minutes on one core).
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

# A topic that rises to the end of the span or fades from its start has no
# peak year inside it: it is placed by its mean year and shown by its shape.
topics <- qm_topic_time(fit, n_terms = 8)
when <- ifelse(is.na(topics$mode), topics$mean, topics$mode)
topics <- topics[order(when), ]
peak <- ifelse(is.na(topics$mode), topics$shape, sprintf("%.0f", topics$mode))
cat(paste0("Topics in order of their peak year (peak year, or the shape of ",
           "a topic without a peak; share of tokens, top words):\n"))
cat(sprintf("%2d  %7s  %4.1f%%  %s", topics$topic, peak,
            100 * topics$share, topics$label), sep = "\n")

png_file <- file.path("man", "figures", "topics-over-time.png")
dir.create(dirname(png_file), showWarnings = FALSE, recursive = TRUE)
grDevices::png(png_file, width = 1400, height = 2000, res = 150)
plot(fit, main = sprintf("State of the Union, %d-%d: %d topics over time",
                         min(sotu_docs$year), max(sotu_docs$year), k),
     xlab = "year")
invisible(grDevices::dev.off())
cat(sprintf("\nWrote %s\n", png_file))
