# Sizes of the built package: the source tarball (CRAN's limit is 5 MB) and
# the installed package, with the parts that hold most of them. Builds the
# tarball of the checkout (vignettes included) unless given one, installs
# it into a temporary library and prints the sizes.
#
# Run from the package root:
#   Rscript bench/package/package-size.R [quillmere_VERSION.tar.gz]
args <- commandArgs(TRUE)
cat("# command: Rscript bench/package/package-size.R", args, "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("# R", as.character(getRversion()), "\n\n")
tarball <- if (length(args)) normalizePath(args[1]) else {
  dir <- tempfile("build-")
  dir.create(dir)
  old <- setwd(dir)
  system2(file.path(R.home("bin"), "R"), c("CMD", "build", shQuote(old)))
  setwd(old)
  list.files(dir, "\\.tar\\.gz$", full.names = TRUE)
}
mb <- function(bytes) sprintf("%.2f MB", bytes / 1e6)
cat("tarball:", basename(tarball), mb(file.size(tarball)), "\n")
listing <- utils::untar(tarball, list = TRUE)
ex <- tempfile("untar-")
utils::untar(tarball, exdir = ex)
files <- list.files(ex, recursive = TRUE, full.names = TRUE)
size <- file.size(files)
top <- order(-size)[1:6]
cat(sprintf("  %-40s %s\n", sub(paste0(ex, "/"), "", files[top]), mb(size[top])),
    sep = "")
lib <- tempfile("lib-")
dir.create(lib)
system2(file.path(R.home("bin"), "R"),
        c("CMD", "INSTALL", paste0("--library=", lib), shQuote(tarball)),
        stdout = FALSE, stderr = FALSE)
inst <- file.path(lib, "quillmere")
all <- list.files(inst, recursive = TRUE, full.names = TRUE)
cat("installed:", mb(sum(file.size(all))), "\n")
part <- sub("/.*", "", sub(paste0(inst, "/"), "", all))
by_part <- sort(tapply(file.size(all), part, sum), decreasing = TRUE)[1:5]
cat(sprintf("  %-12s %s\n", names(by_part), mb(by_part)), sep = "")
