# One of a fixed set of strings, refused with a message that names the
# argument and lists the choices (match.arg()'s names neither).
check_choice <- function(x, choices, arg) {
  if (!is.character(x) || length(x) != 1 || is.na(x) || !x %in% choices) {
    qm_abort(sprintf("`%s` must be one of %s, not %s.", arg,
                     paste0("\"", choices, "\"", collapse = ", "),
                     describe_value(x)))
  }
  x
}

# A tibble when the tibble package is installed, else the data frame.
as_tidy_table <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}
