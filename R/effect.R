#' How topic proportions differ across document covariates
#'
#' `qm_effect()` regresses the documents' topic proportions on document
#' covariates, as stm's `estimateEffect()` does, with intervals that carry
#' the uncertainty of the proportions as well as the regression's.
#' [predict()][predict.qm_effect] gives the expected proportions at chosen
#' covariate values, [qm_effect_contrast()] the difference between two
#' values, [plot()][plot.qm_effect] and `autoplot()` draw them and
#' [tidy()][tidy.qm_effect] gives the coefficients.
#'
#' @section The method of composition:
#'   Each of `n_draws` draws takes every document's topic proportions from
#'   their posterior under the fit, `Dirichlet(n_dk + alpha_k)` (the
#'   document's topic counts and the prior), fits the linear regression of
#'   each topic's proportion on the covariates by least squares, and draws
#'   the coefficients from their sampling distribution (normal, with the
#'   regression's covariance). The pooled draws are the coefficients'
#'   distribution: their mean is the estimate, their standard deviation the
#'   standard error, and intervals are the mean plus or minus the normal
#'   quantile times that standard error (steadier than the draws' quantiles
#'   with a few dozen draws). A fit of several chains ([qm_chains]) gives
#'   the draws in turn to its chains, renumbered to the consensus' topics,
#'   so that their disagreement widens the intervals. Every draw comes from
#'   R's generator: `set.seed()` before the call gives the same effect.
#'   The regression treats proportions as unbounded, as stm does; read
#'   estimates near 0 or 1 with that in mind.
#'
#' @section Covariates:
#'   `formula` is one-sided and takes what [stats::model.matrix()] takes:
#'   factors (character and logical columns become factors), numbers,
#'   interactions and splines such as `splines::ns(year, 3)`, whose basis
#'   is kept so that predictions at new values use the same knots.
#'   Refused, before any draw: a covariate not in `data`, one with `NA`,
#'   a factor with a single level among the documents, and a design the
#'   documents cannot support (at least as many columns as documents, or
#'   columns that are combinations of others). Where one covariate varies,
#'   the others are held at a typical document's values: the median of a
#'   number, the most frequent level of a factor (`effect$typical`).
#'
#' @param fit A model fitted by [qm_fit()], or the consensus of several
#'   chains ([qm_chains]).
#' @param formula A one-sided formula of document covariates, such as
#'   `~ party + splines::ns(year, 3)`.
#' @param data The covariates: a data frame with one row per document of
#'   the fit, in the fit's order, or with row names (or a column named in
#'   `document`) giving the documents' names; or a quanteda dfm, tokens or
#'   corpus whose docvars hold them, or stm-format input with `meta`.
#'   Missing, the docvars of the corpus named in the fit's call are used
#'   when it is a dfm still found where `qm_effect()` is called.
#' @param topics The topics to estimate; all by default.
#' @param n_draws Number of draws of the topic proportions (and of the
#'   coefficients with each), 25 by default as in stm.
#' @param document Name of a column of `data` holding the documents' names,
#'   to match rows to documents by it.
#' @return An object of class `qm_effect`: a list with `formula`, `draws`
#'   (an array of coefficient draws, draws x coefficients x topics),
#'   `coef` (their mean, coefficients x topics), `topics`, `labels`,
#'   `covariates` (the covariates of the documents, as used), `typical`,
#'   `n_docs`, `n_chains` and what predictions need of the design. For a
#'   fit with covariates in its document prior (`qm_fit(prevalence = )`)
#'   the draws of the proportions are taken under each document's own prior,
#'   and when `formula` is the fit's `prevalence` also `lambda`: the prior's
#'   coefficients on the covariates' scale (log alpha; topics x
#'   coefficients, for `topics`).
#' @seealso [qm_topic_cor()] for how topics go together.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' docs <- sotu_docs[keep, ]
#' docs$era <- ifelse(docs$year < 1910, "early", "late")
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], docs$year, k = 4, verbose = FALSE)
#' eff <- qm_effect(fit, ~ era, docs)
#' eff
#' predict(eff, data.frame(era = c("early", "late")))
#' qm_effect_contrast(eff, "era", "early", "late")
#' plot(eff, "era")
#' @export
qm_effect <- function(fit, formula, data = NULL, topics = NULL,
                      n_draws = 25, document = NULL) {
  check_model(fit, "fit")
  if (missing(formula)) {
    qm_abort("`formula` is required: the covariates, such as ~ party.")
  }
  topics <- check_topics(topics, fit$k)
  check_count(n_draws, "n_draws", lower = 2)
  if (!is.null(document) &&
      (!is.character(document) || length(document) != 1)) {
    qm_abort("`document` must be the name of a column of `data`.")
  }
  data <- effect_data(fit, data, document, parent.frame())
  covariates <- check_covariates(formula, data)
  design <- effect_design(formula, covariates)
  models <- check_fits(fit, "fit")
  draws <- composition_draws(models, design, topics, as.integer(n_draws))
  structure(list(
    formula = formula, draws = draws,
    coef = apply(draws, c(2, 3), mean),
    topics = topics, labels = unname(topic_labels(fit, 3))[topics],
    covariates = covariates, typical = typical_values(covariates),
    terms = design$terms, xlevels = design$xlevels,
    contrasts = design$contrasts,
    df = nrow(design$x) - ncol(design$x), n_docs = nrow(design$x),
    n_chains = length(models), n_draws = as.integer(n_draws),
    call = match.call(), lambda = prior_coefficients(fit, formula, topics)
  ), class = "qm_effect")
}

# The document prior's coefficients of a fit whose `prevalence` is
# `formula`, for `topics`; NULL otherwise.
prior_coefficients <- function(fit, formula, topics) {
  cv <- fit$covariates
  if (is.null(cv) || !identical(deparse1(cv$info$formula), deparse1(formula))) {
    return(NULL)
  }
  cv$coefficients[topics, , drop = FALSE]
}

# The document-topic prior of every document, documents x topics: the
# shapes of each document's posterior are its topic counts plus these.
doc_topic_prior <- function(model) {
  cv <- model$covariates
  if (!is.null(cv)) return(design_alpha(cv, cv$lambda))
  n_docs <- length(model$documents)
  alpha <- as.double(model$alpha)
  if (length(alpha) == 1) alpha <- rep(alpha, model$k)
  matrix(alpha, n_docs, model$k, byrow = TRUE)
}

# One draw of every document's topic proportions from its posterior
# Dirichlet, by normalised Gamma draws. A row whose draws all underflow
# (an empty document under a tiny prior) keeps its posterior mean.
draw_theta <- function(model) {
  shape <- t(model$ndk) + doc_topic_prior(model)
  g <- matrix(stats::rgamma(length(shape), shape = as.vector(shape)),
              nrow(shape))
  total <- rowSums(g)
  bad <- !(total > 0)
  g <- g / total
  if (any(bad)) g[bad, ] <- shape[bad, , drop = FALSE] / rowSums(shape[bad, , drop = FALSE])
  g
}

# The method of composition: per draw, proportions from the posterior, the
# least-squares fit of every chosen topic, and coefficients drawn from
# their normal sampling distribution. Draws go to the chains in turn.
composition_draws <- function(models, design, topics, n_draws) {
  x <- design$x
  q <- design$qr
  n <- nrow(x)
  p <- ncol(x)
  piv <- q$pivot
  v <- matrix(0, p, p)
  v[piv, piv] <- chol2inv(q$qr[seq_len(p), seq_len(p), drop = FALSE])
  root <- t(chol(v))
  out <- array(0, c(n_draws, p, length(topics)),
               dimnames = list(NULL, colnames(x), topic_names(max(topics))[topics]))
  for (m in seq_len(n_draws)) {
    model <- models[[(m - 1L) %% length(models) + 1L]]
    y <- draw_theta(model)[, topics, drop = FALSE]
    b <- qr.coef(q, y)
    sigma <- sqrt(colSums(qr.resid(q, y)^2) / (n - p))
    z <- matrix(stats::rnorm(p * length(topics)), p)
    out[m, , ] <- b + (root %*% z) * rep(sigma, each = p)
  }
  out
}

# The design rows of covariate values, built as the data's were.
effect_rows <- function(effect, values) {
  mf <- stats::model.frame(effect$terms, values, xlev = effect$xlevels)
  stats::model.matrix(effect$terms, mf, contrasts.arg = effect$contrasts)
}

# Summary of draws (draws x rows x topics) as a long table.
summarise_draws <- function(d, level) {
  est <- apply(d, c(2, 3), mean)
  se <- apply(d, c(2, 3), stats::sd)
  z <- stats::qnorm(1 - (1 - level) / 2)
  list(estimate = est, std.error = se, conf.low = est - z * se,
       conf.high = est + z * se)
}

# The draws of the expected proportions at the rows of `x`:
# draws x rows x topics.
row_draws <- function(effect, x) {
  d <- effect$draws
  out <- array(0, c(dim(d)[1], nrow(x), dim(d)[3]))
  for (k in seq_len(dim(d)[3])) out[, , k] <- d[, , k, drop = TRUE] %*% t(x)
  out
}

check_level <- function(level) {
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be below 1.")
  level
}

effect_topics <- function(effect, topics) {
  if (is.null(topics)) return(seq_along(effect$topics))
  hit <- match(topics, effect$topics)
  if (!is.numeric(topics) || anyNA(hit)) {
    qm_abort(sprintf("`topics` must be among the effect's topics (%s).",
                     paste(effect$topics, collapse = ", ")))
  }
  hit
}

# Long table of a summary: one row per covariate row and topic.
long_values <- function(values, s, effect, which) {
  n <- nrow(values)
  kk <- length(which)
  out <- values[rep(seq_len(n), times = kk), , drop = FALSE]
  rownames(out) <- NULL
  out$topic <- rep(effect$topics[which], each = n)
  out$label <- rep(effect$labels[which], each = n)
  for (f in names(s)) out[[f]] <- as.vector(s[[f]][, which, drop = FALSE])
  out
}

#' Expected topic proportions at chosen covariate values
#'
#' @param object An effect from [qm_effect()].
#' @param newdata Covariate values, a data frame (or list) with one row per
#'   point; covariates it leaves out are held at their typical value
#'   (`object$typical`). By default, every level of each factor covariate
#'   and the quartiles of each numeric one, the others held typical.
#' @param level Probability of the intervals.
#' @param topics Topics to give, among those of the effect; all by default.
#' @param ... Unused.
#' @return A data frame (a tibble when tibble is installed): the covariate
#'   values, `topic`, `label`, `estimate` (the expected proportion),
#'   `std.error`, `conf.low` and `conf.high`.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' eff <- qm_effect(fit, ~ year, sotu_docs[keep, ])
#' predict(eff, data.frame(year = c(1900, 1918)), topics = 1:2)
#' @export
predict.qm_effect <- function(object, newdata = NULL, level = 0.95,
                              topics = NULL, ...) {
  check_dots_unused(list(...))
  level <- check_level(level)
  which <- effect_topics(object, topics)
  values <- if (is.null(newdata)) default_values(object) else
    complete_newdata(object, newdata)
  d <- row_draws(object, effect_rows(object, values))
  as_tidy_table(long_values(values, summarise_draws(d, level), object, which))
}

default_values <- function(effect) {
  rows <- lapply(names(effect$typical), function(v) {
    values <- covariate_values(effect, v, NULL)
    out <- effect$typical[rep(1L, length(values)), , drop = FALSE]
    out[[v]] <- values
    out
  })
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  unique(out)
}

# The values a covariate is shown at: its levels, or its quartiles.
covariate_values <- function(effect, covariate, values) {
  x <- effect$covariates[[covariate]]
  if (!is.null(values)) return(values)
  if (is.factor(x)) return(factor(levels(x), levels = levels(x)))
  unname(stats::quantile(x, c(0.25, 0.5, 0.75)))
}

check_covariate_name <- function(effect, covariate, arg = "covariate") {
  vars <- names(effect$typical)
  if (missing(covariate) || is.null(covariate)) {
    if (length(vars) == 1) return(vars)
    qm_abort(sprintf("`%s` is required: one of %s.", arg,
                     paste0("\"", vars, "\"", collapse = ", ")))
  }
  if (!is.character(covariate) || length(covariate) != 1 ||
      !covariate %in% vars) {
    qm_abort(sprintf("`%s` must name a covariate of the effect: one of %s.",
                     arg, paste0("\"", vars, "\"", collapse = ", ")))
  }
  covariate
}

#' The difference a covariate makes to each topic's proportion
#'
#' The expected proportion of each topic at `to` minus that at `from`, the
#' other covariates held at `at` (by default their typical values), with
#' intervals from the same draws as [qm_effect()]'s, so that the
#' uncertainty of the difference is that of both ends together.
#'
#' @param effect An effect from [qm_effect()].
#' @param covariate The covariate that changes; may be left out when the
#'   formula has one.
#' @param from,to Its two values: levels of a factor (by default its first
#'   two levels), numbers for a numeric covariate.
#' @param at Values of the other covariates, a list or one-row data frame.
#' @param level Probability of the intervals.
#' @return A data frame of class `qm_effect_contrast` (with plot,
#'   `autoplot()` and `tidy()` methods): `topic`, `label`, `covariate`,
#'   `from`, `to`, `estimate` (the difference), `std.error`, `conf.low`,
#'   `conf.high`.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' eff <- qm_effect(fit, ~ year, sotu_docs[keep, ])
#' qm_effect_contrast(eff, "year", 1900, 1918)
#' @export
qm_effect_contrast <- function(effect, covariate = NULL, from = NULL,
                               to = NULL, at = NULL, level = 0.95) {
  check_effect(effect, "effect")
  covariate <- check_covariate_name(effect, covariate)
  level <- check_level(level)
  x <- effect$covariates[[covariate]]
  if (is.null(from) && is.null(to) && is.factor(x)) {
    from <- levels(x)[1]
    to <- levels(x)[2]
  }
  for (arg in c("from", "to")) {
    value <- get(arg)
    if (is.null(value) || length(value) != 1 || is.na(value)) {
      qm_abort(sprintf(paste0("`%s` must be one value of `%s`%s."), arg,
                       covariate,
                       if (is.factor(x)) "" else " (a number)"))
    }
  }
  base <- if (is.null(at)) list() else as.list(at)
  if (covariate %in% names(base)) {
    qm_abort(sprintf("`at` must not set `%s`, the covariate that changes.",
                     covariate))
  }
  pair <- lapply(list(from, to), function(value) {
    row <- base
    row[[covariate]] <- value
    complete_newdata(effect, as.data.frame(row, stringsAsFactors = FALSE),
                     "at")
  })
  rows <- effect_rows(effect, do.call(rbind, pair))
  d <- row_draws(effect, rows[2, , drop = FALSE] - rows[1, , drop = FALSE])
  s <- summarise_draws(d, level)
  out <- data.frame(topic = effect$topics, label = effect$labels,
                    covariate = covariate, from = as.character(from),
                    to = as.character(to), stringsAsFactors = FALSE)
  for (f in names(s)) out[[f]] <- as.vector(s[[f]])
  attr(out, "level") <- level
  class(out) <- c("qm_effect_contrast", "data.frame")
  out
}

check_effect <- function(x, arg) {
  if (!inherits(x, "qm_effect")) {
    qm_abort(sprintf("`%s` must be an effect from qm_effect(), not %s.", arg,
                     describe_class(x)))
  }
  invisible(x)
}

#' The coefficients of an effect as a table
#'
#' `tidy()` (of the generics package, as re-exported by broom) and
#' `as.data.frame()` give one row per topic and coefficient of
#' [qm_effect()]'s regressions, summarised over the draws.
#'
#' @param x An effect from [qm_effect()] or a contrast from
#'   [qm_effect_contrast()].
#' @param level Probability of the intervals.
#' @param row.names,optional Unused, for the generic.
#' @param ... Unused.
#' @return A data frame (a tibble from `tidy()` when tibble is installed):
#'   `topic`, `label`, `term`, `estimate`, `std.error`, `statistic`
#'   (estimate over standard error), `p.value` (two-sided, on the
#'   regression's residual degrees of freedom), `conf.low`, `conf.high`.
#'   For a contrast, the contrast's own columns.
#' @name tidy.qm_effect
#' @exportS3Method generics::tidy
tidy.qm_effect <- function(x, level = 0.95, ...) {
  check_dots_unused(list(...))
  as_tidy_table(effect_table(x, check_level(level)))
}

#' @rdname tidy.qm_effect
#' @export
as.data.frame.qm_effect <- function(x, row.names = NULL, optional = FALSE,
                                    level = 0.95, ...) {
  effect_table(x, check_level(level))
}

#' @rdname tidy.qm_effect
#' @exportS3Method generics::tidy
tidy.qm_effect_contrast <- function(x, ...) {
  check_dots_unused(list(...))
  class(x) <- "data.frame"
  attr(x, "level") <- NULL
  as_tidy_table(x)
}

effect_table <- function(x, level) {
  s <- summarise_draws(x$draws, level)
  p <- nrow(s$estimate)
  out <- data.frame(topic = rep(x$topics, each = p),
                    label = rep(x$labels, each = p),
                    term = rep(rownames(s$estimate), times = length(x$topics)),
                    stringsAsFactors = FALSE)
  for (f in c("estimate", "std.error")) out[[f]] <- as.vector(s[[f]])
  out$statistic <- out$estimate / out$std.error
  out$p.value <- 2 * stats::pt(-abs(out$statistic), x$df)
  out$conf.low <- as.vector(s$conf.low)
  out$conf.high <- as.vector(s$conf.high)
  out
}

#' @export
print.qm_effect <- function(x, n = 6, ...) {
  cat(sprintf(paste0("Effect of %s on %d topics' proportions: %d documents, ",
                     "%d draws%s.\n"),
              paste(deparse(x$formula), collapse = " "), length(x$topics),
              x$n_docs, x$n_draws,
              if (x$n_chains > 1) sprintf(" over %d chains", x$n_chains) else ""))
  tab <- effect_table(x, 0.95)
  tab <- tab[tab$term != "(Intercept)", , drop = FALSE]
  tab <- tab[order(tab$p.value), , drop = FALSE]
  shown <- utils::head(tab, n)
  if (nrow(shown) > 0) {
    cat("Strongest coefficients (95% intervals):\n")
    shown$label <- abbreviate_label(shown$label, 24)
    print(format(shown[c("topic", "label", "term", "estimate", "conf.low",
                         "conf.high")], digits = 3), row.names = FALSE)
  }
  cat("tidy() gives every coefficient, predict() expected proportions,",
      "qm_effect_contrast() differences.\n")
  invisible(x)
}

abbreviate_label <- function(x, width) {
  long <- nchar(x) > width
  x[long] <- paste0(substr(x[long], 1, width - 3), "...")
  x
}

#' @export
print.qm_effect_contrast <- function(x, ...) {
  cat(sprintf("Difference in expected proportion, %s %s to %s (%g%% intervals):\n",
              x$covariate[1], x$from[1], x$to[1], 100 * attr(x, "level")))
  shown <- as.data.frame(tidy.qm_effect_contrast(x))
  shown$label <- abbreviate_label(shown$label, 30)
  print(format(shown[c("topic", "label", "estimate", "std.error", "conf.low",
                       "conf.high")], digits = 3), row.names = FALSE)
  invisible(x)
}
