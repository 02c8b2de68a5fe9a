# The header every bench output starts with: the command that made it, the
# commit it ran on, the date and the versions of R, quillmere and the
# packages it compares. Call bench_header() once, before the first figure:
#   source(file.path("bench", "common", "header.R"))
#   bench_header(c("stm", "seededlda"), env = "QUILLMERE_BENCH_WORKERS")
# (QM_HELDOUT_FOLD, the held-out fold of bench/common/heldout.R, is always
# recorded when it is set.)
# Lines start with "# " so that a reader (or a script reading the output)
# can tell them from the figures. `packages` are looked up where library()
# would find them, so call it after the checkout's library is first on
# .libPaths().
bench_header <- function(packages = character(), env = character(),
                         con = stdout()) {
  cat(bench_header_lines(packages, env), sep = "\n", file = con)
  invisible()
}

bench_header_lines <- function(packages = character(), env = character()) {
  args <- commandArgs(trailingOnly = FALSE)
  file <- sub("^--file=", "", grep("^--file=", args, value = TRUE))
  rest <- commandArgs(trailingOnly = TRUE)
  # The held-out fold is part of the design whatever the script.
  env <- unique(c("QM_HELDOUT_FOLD", env))
  set <- env[nzchar(Sys.getenv(env))]
  command <- paste(c(if (length(set))
                       sprintf("%s=%s", set, Sys.getenv(set)),
                     "Rscript", if (length(file)) file[1] else "-e ...",
                     rest), collapse = " ")
  git <- function(...) {
    out <- tryCatch(suppressWarnings(system2("git", c(...), stdout = TRUE,
                                             stderr = FALSE)),
                    error = function(e) character())
    if (length(out) && is.null(attr(out, "status"))) out else character()
  }
  commit <- git("rev-parse", "--short=10", "HEAD")
  # Outputs being rewritten by this very run do not make the tree dirty.
  changed <- sub("^...", "", git("status", "--porcelain",
                                 "--untracked-files=no"))
  dirty <- any(!grepl("[.](out|rds|png)$", changed))
  commit <- if (length(commit)) {
    paste0(commit, if (dirty) " (with uncommitted changes)")
  } else "unknown (not a git checkout)"
  version <- function(p) {
    v <- tryCatch(as.character(utils::packageVersion(p)),
                  error = function(e) "not installed")
    paste(p, v)
  }
  c(paste("# command:", command),
    paste("# commit:", commit),
    paste("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z", tz = "UTC")),
    paste("# versions:", paste(c(sub("^R version ([^ ]+).*", "R \\1",
                                         R.version.string),
                                     vapply(unique(c("quillmere", packages)),
                                            version, "")),
                                   collapse = ", ")),
    paste("# machine:", parallel::detectCores(), "cores,",
          sprintf("load %s", tryCatch(
            strsplit(readLines("/proc/loadavg", 1L), " ")[[1]][1],
            error = function(e) "unknown"))))
}
