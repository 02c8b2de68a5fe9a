# Installs the CRAN packages this checkout needs that are not yet installed.
# Used by the main job, the test runner and CI, so a fresh machine needs
# nothing but R.
install_missing <- function(pkgs) {
  have <- rownames(utils::installed.packages())
  need <- setdiff(pkgs, have)
  if (length(need) > 0) {
    repos <- getOption("repos")
    if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) {
      repos <- c(CRAN = "https://cloud.r-project.org")
    }
    utils::install.packages(need, repos = repos, quiet = TRUE,
                            Ncpus = max(1L, parallel::detectCores() - 1L))
  }
  missing <- setdiff(pkgs, rownames(utils::installed.packages()))
  if (length(missing) > 0) {
    stop("could not install: ", paste(missing, collapse = ", "), call. = FALSE)
  }
  invisible(TRUE)
}

# Everything DESCRIPTION asks for (Imports, LinkingTo, Suggests).
package_deps <- function(path = ".") {
  desc <- read.dcf(file.path(path, "DESCRIPTION"))
  fields <- intersect(c("Imports", "LinkingTo", "Suggests"), colnames(desc))
  deps <- unlist(strsplit(desc[1, fields], ","))
  deps <- trimws(sub("\\(.*", "", deps))
  base <- rownames(utils::installed.packages(priority = "base"))
  setdiff(deps[nzchar(deps)], c(base, "R"))
}

# Installs this checkout into `lib` (a fresh temporary library by default)
# and puts that library first on the search path.
install_checkout <- function(path = ".", lib = tempfile("quillmere-lib")) {
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  r <- file.path(R.home("bin"), "R")
  status <- system2(r, c("CMD", "INSTALL", "--no-test-load",
                         paste0("--library=", shQuote(lib)), shQuote(path)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) {
    system2(r, c("CMD", "INSTALL", paste0("--library=", shQuote(lib)),
                 shQuote(path)))
    stop("R CMD INSTALL failed", call. = FALSE)
  }
  .libPaths(c(lib, .libPaths()))
  invisible(lib)
}
