# A tibble when the tibble package is installed, else the data frame.
as_tidy_table <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else df
}

# One of a few strings, abbreviations allowed as in match.arg(), whose own
# message would not name `arg`. The full default vector means the first.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1])
  if (is.character(x) && length(x) == 1 && !is.na(x) && nzchar(x)) {
    hit <- pmatch(x, choices)
    if (!is.na(hit)) return(choices[hit])
  }
  qm_abort(sprintf("`%s` must be one of %s, not %s.", arg,
                   paste0("\"", choices, "\"", collapse = ", "),
                   describe_value(x)))
}
