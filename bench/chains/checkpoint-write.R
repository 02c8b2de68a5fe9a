# Time to write and to read a checkpoint with its checksum (format 3:
# serialized content plus its MD5 sum, the bytes passing through a scratch
# file where tools::md5sum() sums only files) against the same content saved as one R object
# (format 2), for the whole bundled corpus at k = 50 after 5 sweeps.
# Median of 5 runs each. Run from the package root:
#   Rscript bench/chains/checkpoint-write.R [library] > bench/chains/checkpoint-write.out
args <- commandArgs(TRUE)
if (length(args) > 0) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(quillmere))
cat("# command: Rscript bench/chains/checkpoint-write.R", paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), tz = "UTC", usetz = TRUE), "\n")
cat("# R", as.character(getRversion()), "quillmere",
    as.character(packageVersion("quillmere")), "\n\n")
ns <- asNamespace("quillmere")
dir <- tempfile("ckpt")
dir.create(dir)
path <- file.path(dir, "chain.rds")
set.seed(1)
fit <- suppressWarnings(suppressMessages(
  qm_fit(sotu_dtm, sotu_docs$year, k = 50, n_iter = 5, verbose = FALSE,
         checkpoint = path)))
content <- ns$read_checkpoint(path)
time <- function(f) {
  median(vapply(1:5, function(i) system.time(f())[["elapsed"]], 0))
}
old <- file.path(dir, "old.rds")
rows <- data.frame(
  format = c("3 (checksum)", "2 (one R object)"),
  write_s = c(time(function() ns$write_checkpoint_content(content, path)),
              time(function() saveRDS(c(list(format = "quillmere chain checkpoint",
                                                 version = 2L), content),
                                      old, compress = FALSE))),
  read_s = c(time(function() ns$read_checkpoint(path)),
             time(function() ns$read_checkpoint(old))),
  mb = c(file.size(path), file.size(old)) / 1e6)
cat("tokens:", length(fit$tokens), " k = 50, terms:", length(fit$vocab), "\n")
print(rows, row.names = FALSE, digits = 3)
unlink(dir, recursive = TRUE)
