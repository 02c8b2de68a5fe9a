# Runs the test suite against this checkout and prints one closing line
# "N passed, N failed, N skipped", counted per test. Exits non-zero on any
# failure. Run from the package root: Rscript tools/run-tests.R
source(file.path("tools", "deps.R"))
Sys.setenv(NOT_CRAN = "true")
install_missing(package_deps("."))
if (!nzchar(Sys.getenv("QUILLMERE_USE_INSTALLED"))) install_checkout(".")

# QUILLMERE_TEST_FILTER, a regular expression, runs only the matching files.
filter <- Sys.getenv("QUILLMERE_TEST_FILTER")
results <- testthat::test_dir(
  file.path("tests", "testthat"),
  filter = if (nzchar(filter)) filter else NULL,
  package = "quillmere",
  load_package = "installed",
  reporter = testthat::ProgressReporter$new(show_praise = FALSE),
  stop_on_failure = FALSE,
  stop_on_warning = FALSE
)
df <- as.data.frame(results)
failed <- df$failed > 0 | df$error
skipped <- !failed & df$skipped
passed <- !failed & !skipped
cat(sprintf("%d passed, %d failed, %d skipped\n",
            sum(passed), sum(failed), sum(skipped)))
if (any(failed) || nrow(df) == 0) quit(status = 1)
