# Shared by the scripts of bench/time-model: where quillmere is installed for
# them, and the header every output starts with.
#
# Scripts run from the worktree's root, e.g.
#   Rscript bench/time-model/densities.R nberwp
# with quillmere installed from this checkout into QUILLMERE_BENCH_LIB
# (default bench/time-model/.lib):
#   R CMD INSTALL --library=bench/time-model/.lib .

tm_here <- file.path("bench", "time-model")
tm_lib <- Sys.getenv("QUILLMERE_BENCH_LIB", file.path(getwd(), "bench", "time-model", ".lib"))
if (dir.exists(tm_lib)) .libPaths(c(tm_lib, .libPaths()))
suppressPackageStartupMessages({
  library(Matrix)
  library(quillmere)
})

tm_commit <- function() {
  out <- tryCatch(system2("git", c("rev-parse", "--short", "HEAD"),
                          stdout = TRUE, stderr = FALSE),
                  error = function(e) "unknown")
  changed <- tryCatch(system2("git", c("status", "--porcelain", "R", "src",
                                       "inst", "bench/time-model"),
                              stdout = TRUE, stderr = FALSE),
                      error = function(e) character())
  # Outputs written by this run are not a change to what made them.
  changed <- changed[!grepl("[.]out$", changed)]
  paste0(out, if (length(changed)) " (with uncommitted changes)" else "")
}

tm_versions <- function(pkgs) {
  pkgs <- unique(c("quillmere", pkgs))
  v <- vapply(pkgs, function(p) {
    if (requireNamespace(p, quietly = TRUE)) {
      as.character(utils::packageVersion(p))
    } else {
      "not installed"
    }
  }, "")
  paste0(R.version$version.string, "; ",
         paste(sprintf("%s %s", pkgs, v), collapse = ", "))
}

# The header of an output file: command, commit, date, versions.
tm_header <- function(pkgs = character()) {
  args <- commandArgs(FALSE)
  file <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
  cmd <- paste(c("Rscript", file, commandArgs(TRUE)), collapse = " ")
  c(paste("# command:", cmd),
    paste("# commit:", tm_commit()),
    paste("# date:", format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")),
    paste("# versions:", tm_versions(pkgs)))
}

# Writes lines to a file under bench/time-model, header first, and echoes them.
tm_write <- function(name, lines, pkgs = character()) {
  path <- file.path(tm_here, name)
  writeLines(c(tm_header(pkgs), lines), path)
  cat(lines, sep = "\n")
  invisible(path)
}

tm_fmt <- function(df, digits = 3) {
  op <- options(width = 250)
  on.exit(options(op))
  num <- vapply(df, is.double, TRUE)
  df[num] <- lapply(df[num], function(v) formatC(v, digits = digits,
                                                 format = "f"))
  utils::capture.output(print(df, row.names = FALSE, right = TRUE))
}
