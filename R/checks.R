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

# A message of its own class, so that a caller can muffle it alone.
classed_message <- function(text, class, call = NULL) {
  structure(class = c(class, "message", "condition"),
            list(message = paste0(text, "\n"), call = call))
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

# For methods whose `...` only exists to match the generic: a misspelt or
# unsupported argument is refused rather than silently ignored.
check_dots_unused <- function(dots) {
  if (length(dots) == 0) return(invisible())
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  named <- nzchar(nm)
  what <- if (any(named)) {
    paste0("`", nm[named], "`", collapse = ", ")
  } else {
    sprintf("%d unnamed", sum(!named))
  }
  qm_abort(sprintf("Unknown argument%s %s; see the help for the arguments taken.",
                   if (length(dots) > 1) "s" else "", what))
}

# Priors the sampler's double arithmetic can represent. A token's weight
# for topic k is (n_dk + alpha) * (n_kw + beta) / (n_k + V beta), times a
# time factor of at most 1 that is exactly 1 for at least one topic. With
# n_kw <= n_k the word part is at most 1, so every weight is at most
# n_d + alpha, and the product in the numerator is at most
# (n_d + alpha) * (N + beta). At the other end the smallest weight, a topic
# holding no other token of the document or the word, is
# alpha * beta / (n_k + V beta) >= alpha * beta / (N + V beta); fold-in's
# weight (n_dk + alpha) * phi_kw has the same floor. Refused are:
# - n_max + K alpha or N + V beta not finite: the proportions' or the word
#   probabilities' denominators overflow and theta or phi rows become 0;
# - (n_max + K alpha) * (N + V beta) not finite: it bounds every product
#   the weights form, which would otherwise reach Inf and bias the draw;
# - alpha * beta / (N + V beta) below the smallest normal double: then a
#   token whose topics all have zero counts gets weights that round to 0 and
#   goes to topic 1 whatever the model says. Priors of any practical use
#   (1e-10 and up) lie hundreds of orders of magnitude inside both bounds,
#   so a refusal never blocks a real fit.
check_priors <- function(alpha, beta, k, doc_lengths, n_terms) {
  n_max <- max(0, as.double(doc_lengths))
  n <- sum(as.double(doc_lengths))
  doc_total <- n_max + k * alpha
  word_total <- n + n_terms * beta
  if (!is.finite(doc_total)) {
    qm_abort(sprintf(paste0(
      "`alpha` = %s is too large for k = %d topics: the prior's total ",
      "k * alpha overflows a double, and every topic proportion would be ",
      "0."), format(alpha), k))
  }
  if (!is.finite(word_total)) {
    qm_abort(sprintf(paste0(
      "`beta` = %s is too large for %d terms: the prior's total ",
      "terms * beta overflows a double, and every word probability would ",
      "be 0."), format(beta), n_terms))
  }
  if (!is.finite(doc_total * word_total)) {
    qm_abort(sprintf(paste0(
      "`alpha` = %s and `beta` = %s are too large together: the topic ",
      "weights' products, up to (longest document + k * alpha) * ",
      "(tokens + terms * beta), overflow a double."),
      format(alpha), format(beta)))
  }
  floor <- alpha * beta / word_total
  if (floor < .Machine$double.xmin) {
    qm_abort(sprintf(paste0(
      "`alpha` = %s and `beta` = %s are too small: the smallest topic ",
      "weight, alpha * beta / (tokens + terms * beta) = %s, is below the ",
      "smallest normal double (%s), so weights would round to 0 and ",
      "tokens fall to the first topic."), format(alpha), format(beta),
      format(floor, digits = 3), format(.Machine$double.xmin, digits = 3)))
  }
  invisible()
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

# Returns `p` with its columns in the model's topic order: named columns
# are matched by name, to the topics' names ("topic1", ...) or to the
# labels the user gave them; unnamed columns are taken in order.
check_proportions <- function(p, k, arg = "proportions", topics = NULL,
                              labels = NULL) {
  if (!is.matrix(p) || !is.numeric(p) || ncol(p) != k) {
    qm_abort(sprintf("`%s` must be a numeric matrix with %d columns (one per topic).",
                 arg, k))
  }
  if (anyNA(p) || any(p < 0)) {
    qm_abort(sprintf("`%s` must hold non-negative proportions without NA.", arg))
  }
  bad <- abs(rowSums(p) - 1) > 1e-6
  if (any(bad)) {
    qm_abort(sprintf("`%s` has %d rows that do not sum to 1.", arg, sum(bad)))
  }
  given <- colnames(p)
  if (is.null(given) || is.null(topics)) return(p)
  order <- match(topics, given)
  if (anyNA(order) && !is.null(labels) && !anyNA(labels) &&
      !anyDuplicated(labels)) {
    order <- match(labels, given)
  }
  if (anyNA(order) || anyDuplicated(given)) {
    unknown <- setdiff(given, c(topics, labels))
    qm_abort(sprintf(paste0(
      "`%s` has named columns that are not the model's topics%s: name them ",
      "%s (as predict() does), or by the topics' labels, or leave them ",
      "unnamed to be taken in order."), arg,
      if (length(unknown) > 0) sprintf(" (%s)", paste0("\"",
        utils::head(unknown, 3), "\"", collapse = ", ")) else "",
      paste0("\"", topics[1], "\" to \"", topics[k], "\"")))
  }
  p[, order, drop = FALSE]
}

check_fit_list <- function(fits, arg, min = 2) {
  if (!is.list(fits) || inherits(fits, "qm_model") || length(fits) < min) {
    qm_abort(sprintf(
      "`%s` must be a list of at least %d models fitted by qm_fit().",
      arg, min))
  }
  for (i in seq_along(fits)) {
    check_model(fits[[i]], sprintf("%s[[%d]]", arg, i))
  }
  invisible(fits)
}

# One model, or a list of chains of one corpus: a list of models, their
# corpus checked against the first one's. `label` names the i-th model in
# messages.
check_fits <- function(fit, arg,
                         label = function(i) sprintf("`%s[[%d]]`", arg, i)) {
  if (inherits(fit, "qm_chains")) return(aligned_chain_set(fit))
  if (inherits(fit, "qm_model")) return(list(fit))
  if (!is.list(fit) || is.object(fit)) {
    qm_abort(sprintf(paste0("`%s` must be a model fitted by qm_fit() or a ",
                            "list of such models (chains of one corpus), ",
                            "not %s."), arg, describe_class(fit)))
  }
  check_fit_list(fit, arg, min = 1)
  ref <- fit[[1]]
  for (i in seq_along(fit)[-1]) {
    f <- fit[[i]]
    if (f$k != ref$k) {
      qm_abort(sprintf(paste0("%s has %d topics but %s has %d; chains must ",
                              "have the same number of topics."), label(i),
                       f$k, label(1), ref$k))
    }
    differ <- c(
      documents = !identical(f$documents, ref$documents) ||
        !identical(as.double(f$doc_lengths), as.double(ref$doc_lengths)),
      `time stamps` = !identical(class(f$time), class(ref$time)) ||
        !identical(as.numeric(f$time), as.numeric(ref$time)),
      vocabulary = !identical(f$vocab, ref$vocab),
      `term counts` = !isTRUE(all(colSums(f$nkw) == colSums(ref$nkw))))
    if (any(differ)) {
      qm_abort(sprintf(paste0("%s was fitted to another corpus than %s (its ",
                              "%s differ); chains must be fits of the same ",
                              "documents."), label(i), label(1),
                       names(differ)[differ][1]))
    }
  }
  fit
}

# A group of training documents is one text with one time stamp: the
# calibration holds it out whole and scores it at that stamp. Documents of
# one group with different stamps (a president's addresses of eight
# years) would be scored at their median and are refused.
check_group_stamps <- function(group, time, arg = "group") {
  t <- as.numeric(time)
  g <- group_factor(group)
  lo <- as.vector(tapply(t, g, min))
  hi <- as.vector(tapply(t, g, max))
  mixed <- which(hi > lo)
  if (length(mixed) == 0) return(invisible(group))
  first <- mixed[1]
  show <- function(x) format(number_like_time(time, x))
  qm_abort(sprintf(paste0(
    "`%s` joins documents with different time stamps in %d of its %d ",
    "groups (\"%s\": %s to %s). A group is one text (the paragraphs of ",
    "one speech) and shares one time stamp; group by text, or leave `%s` ",
    "out."), arg, length(mixed), nlevels(g), levels(g)[first],
    show(lo[first]), show(hi[first]), arg))
}

# A number back in the class of `time` (Date, POSIXct or a number).
number_like_time <- function(time, x) {
  if (inherits(time, "Date")) return(as.Date(x, origin = "1970-01-01"))
  if (inherits(time, "POSIXct")) {
    return(as.POSIXct(x, origin = "1970-01-01", tz = attr(time, "tzone")))
  }
  x
}

# A grouping of documents: one value per document, none missing.
check_group <- function(group, n_docs, arg = "group") {
  if (!is.atomic(group) || length(group) != n_docs || anyNA(group)) {
    qm_abort(sprintf(paste0("`%s` must have one value per document ",
                            "(%d), without NA."), arg, n_docs))
  }
  invisible(group)
}

# A grouping as a factor, its levels in order of first appearance.
# factor(group, levels = unique(group)) matches Dates and date-times to
# their levels as text and makes every value NA; values that differ but
# print alike (0.1 + 0.2 and 0.3) stay apart.
group_factor <- function(group) {
  first <- unique(group)
  labels <- as.character(first)
  if (anyDuplicated(labels)) labels <- make.unique(labels)
  factor(match(group, first), levels = seq_along(first), labels = labels)
}
