# Argument checks shared by the user-facing functions. Each names the
# argument and says what was wrong, so that a bad call never reaches the
# native code.

check_number <- function(x, arg, lower = -Inf, strict = FALSE,
                         whole = FALSE, upper = Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x)) {
    stop(sprintf("`%s` must be a single finite number, not %s.", arg,
                 describe_value(x)), call. = FALSE)
  }
  if (whole && x != round(x)) {
    stop(sprintf("`%s` must be a whole number, not %s.", arg, format(x)),
         call. = FALSE)
  }
  if (strict && x <= lower) {
    stop(sprintf("`%s` must be greater than %s, not %s.", arg,
                 format(lower), format(x)), call. = FALSE)
  }
  if (!strict && x < lower) {
    stop(sprintf("`%s` must be at least %s, not %s.", arg, format(lower),
                 format(x)), call. = FALSE)
  }
  if (x > upper) {
    stop(sprintf("`%s` must be at most %s, not %s.", arg, format(upper),
                 format(x)), call. = FALSE)
  }
  invisible(x)
}

check_count <- function(x, arg, lower = 1) {
  check_number(x, arg, lower = lower, whole = TRUE,
               upper = .Machine$integer.max)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s.", arg,
                 describe_value(x)), call. = FALSE)
  }
  invisible(x)
}

check_model <- function(x, arg = "model") {
  if (!inherits(x, "qm_model")) {
    stop(sprintf("`%s` must be a model fitted by qm_fit(), not %s.", arg,
                 describe_class(x)), call. = FALSE)
  }
  invisible(x)
}

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (length(x) != 1) {
    return(sprintf("a %s vector of length %d", typeof(x), length(x)))
  }
  if (is.character(x)) return(sprintf("the string \"%s\"", x))
  if (is.atomic(x)) return(format(x))
  describe_class(x)
}

# Which topics: NULL for all, else whole numbers in 1..K.
check_topics <- function(topics, n_topics, arg = "topics") {
  if (is.null(topics)) return(seq_len(n_topics))
  if (!is.numeric(topics) || length(topics) == 0 || anyNA(topics) ||
      any(topics != round(topics)) || any(topics < 1 | topics > n_topics)) {
    stop(sprintf("`%s` must be topic numbers between 1 and %d.", arg,
                 n_topics), call. = FALSE)
  }
  as.integer(topics)
}
