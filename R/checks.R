# Argument checks shared by the user-facing functions. Each names the
# argument and says what was wrong, so that a bad call never reaches the
# native code.

# Signals an error of class "quillmere_error" reported against the
# user-facing function the user called, not the internal helper that found
# the problem.
qm_abort <- function(message) {
  stop(errorCondition(message, class = "quillmere_error",
                      call = entry_call()))
}

# The outermost call into a function of this package: the user's own call,
# whichever internal helper is running now.
entry_call <- function() {
  ns <- topenv(environment(entry_call))
  for (i in seq_len(sys.nframe())) {
    fn <- sys.function(i)
    if (is.function(fn) && !is.primitive(fn) &&
        identical(topenv(environment(fn)), ns)) {
      return(sys.call(i))
    }
  }
  NULL
}

check_number <- function(x, arg, lower = -Inf, strict = FALSE,
                         whole = FALSE, upper = Inf) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x)) {
    qm_abort(sprintf("`%s` must be a single finite number, not %s.", arg,
                 describe_value(x)))
  }
  if (whole && x != round(x)) {
    qm_abort(sprintf("`%s` must be a whole number, not %s.", arg, format(x)))
  }
  if (strict && x <= lower) {
    qm_abort(sprintf("`%s` must be greater than %s, not %s.", arg,
                 format(lower), format(x)))
  }
  if (!strict && x < lower) {
    qm_abort(sprintf("`%s` must be at least %s, not %s.", arg, format(lower),
                 format(x)))
  }
  if (x > upper) {
    qm_abort(sprintf("`%s` must be at most %s, not %s.", arg, format(upper),
                 format(x)))
  }
  invisible(x)
}

check_count <- function(x, arg, lower = 1) {
  check_number(x, arg, lower = lower, whole = TRUE,
               upper = .Machine$integer.max)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    qm_abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg,
                 describe_value(x)))
  }
  invisible(x)
}

check_model <- function(x, arg = "model") {
  if (!inherits(x, "qm_model")) {
    qm_abort(sprintf("`%s` must be a model fitted by qm_fit(), not %s.", arg,
                 describe_class(x)))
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
    qm_abort(sprintf("`%s` must be topic numbers between 1 and %d.", arg,
                 n_topics))
  }
  as.integer(topics)
}
