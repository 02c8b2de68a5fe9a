# Packages in Suggests: whether one is installed, and the error for a
# function that cannot work without it. Asked only here, one way.

has_package <- function(pkg) requireNamespace(pkg, quietly = TRUE)

# `what` is the function that needs `pkg`, as the user called it; `instead`
# an alternative that works without it.
need_package <- function(pkg, what, instead = NULL) {
  if (has_package(pkg)) return(invisible(TRUE))
  qm_abort(sprintf("%s needs the %s package: install.packages(\"%s\")%s.",
                   what, pkg, pkg,
                   if (is.null(instead)) "" else paste0(", or use ", instead)))
}

# A tibble when the tibble package is installed, else the data frame.
as_tidy_table <- function(df) {
  if (has_package("tibble")) tibble::as_tibble(df) else df
}
