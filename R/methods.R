#' Print and summarise a fitted model
#'
#' `print()` shows the model's size and settings and, for each topic in
#' order of its peak time, its name (see [qm_labels()]) if it has one, its
#' top terms and the time at which it peaks. `summary()` returns the topic
#' table (see [qm_topic_time()]) with the model's settings.
#'
#' @param x,object A model fitted by [qm_fit()], or for `print()` its
#'   summary.
#' @param n_terms Number of top terms shown per topic.
#' @inheritParams qm_params
#' @return `print()` returns `x` invisibly. `summary()` returns an object of
#'   class `summary.qm_model`: a list with `topics` (the data frame of
#'   [qm_topic_time()], ordered by peak time, with a column `terms` of the
#'   top terms after `label`, which holds the topic's name where one is
#'   set) and the model's sizes and settings.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' print(fit)
#' s <- summary(fit)
#' s$topics
#' @name qm_model-methods
NULL

#' @rdname qm_model-methods
#' @export
print.qm_model <- function(x, n_terms = 5, ...) {
  cat(model_header(x), sep = "\n")
  tt <- topics_by_peak(x, n_terms)
  cat("\nTopics in order of their peak time (peak, share of tokens, top terms):\n")
  cat(topic_lines(x, tt), sep = "\n")
  invisible(x)
}

# The topic table in order of peak time, then mean time, then number,
# with each topic's top terms beside its label: a name the user gave
# stands for the words, it does not replace them.
topics_by_peak <- function(x, n_terms) {
  tt <- qm_topic_time(x, n_terms)
  tt <- cbind(tt[1:2], terms = topic_terms(x, n_terms), tt[-(1:2)],
              stringsAsFactors = FALSE)
  tt[topic_order(x), , drop = FALSE]
}

# "name: top terms" for a named topic, the top terms for the others.
label_and_terms <- function(tt) {
  ifelse(tt$label == tt$terms, tt$terms, paste0(tt$label, ": ", tt$terms))
}

model_header <- function(x) {
  scale <- x$time_scale
  c(sprintf("quillmere topic model: %d topics, %d documents, %d terms, %s tokens",
            x$k, length(x$documents), length(x$vocab),
            format(sum(x$doc_lengths), big.mark = ",")),
    sprintf("time: %s to %s", format_time(scale, scale$margin),
            format_time(scale, 1 - scale$margin)),
    sprintf("alpha = %s, beta = %s, time_weight = %s, %d sweeps",
            alpha_text(x), beta_text(x),
            format(signif(x$time_weight, 3)), x$n_iter),
    if (!is.null(x$covariates)) {
      sprintf("covariates: %s in the document prior (%d coefficients per topic, prior sd %s)",
              deparse1(x$covariates$info$formula), ncol(x$covariates$lambda),
              format(signif(x$covariates$info$sd, 3)))
    },
    chain_status_line(x),
    if (inherits(x, "qm_chains")) {
      "dating: each chain by its own calibration (see fit$chains)"
    } else if (!is.null(x$calibration_skipped)) {
      paste0("dating: not calibrated (`calibrate = FALSE`; calibrated when ",
             "first dated, or by qm_calibrate_dating())")
    } else {
      dating_line(x$dating)
    })
}

topic_lines <- function(x, tt) {
  peak <- topic_when(x)[tt$topic]
  sprintf("%*d  %*s  %4.1f%%  %s", nchar(nrow(tt)), tt$topic,
          max(nchar(peak)), peak, 100 * tt$share, label_and_terms(tt))
}

#' @rdname qm_model-methods
#' @export
summary.qm_model <- function(object, n_terms = 8, ...) {
  check_model(object, "object")
  tt <- topics_by_peak(object, n_terms)
  rownames(tt) <- NULL
  structure(list(
    topics = tt,
    n_topics = object$k, n_documents = length(object$documents),
    n_terms = length(object$vocab), n_tokens = sum(object$doc_lengths),
    header = model_header(object), model = object
  ), class = "summary.qm_model")
}

#' @rdname qm_model-methods
#' @export
print.summary.qm_model <- function(x, ...) {
  cat(x$header, sep = "\n")
  cat("\nTopics in order of their peak time (peak, mean +/- sd, share):\n")
  tt <- x$topics
  scale <- x$model$time_scale
  times <- topic_times(x$model)
  peak <- topic_when(x$model, times)[tt$topic]
  mean <- format_time(scale, times$mean[tt$topic])
  sd <- formatC(tt$sd, format = "fg", digits = 2)
  cat(sprintf("%*d  %*s  %*s +/- %*s  %4.1f%%  %s", nchar(max(tt$topic)),
              tt$topic, max(nchar(peak)), peak, max(nchar(mean)), mean,
              max(nchar(sd)), sd, 100 * tt$share, label_and_terms(tt)),
      sep = "\n")
  invisible(x)
}

# The priors in one phrase each: a symmetric value, or how the general
# prior came about.
alpha_text <- function(x) {
  if (length(x$alpha) == 1) return(format(signif(x$alpha, 3)))
  how <- switch(x$prior$kind[["alpha"]], learn = "learned",
                covariates = "from the covariates, mean", "given")
  sprintf("%s per topic (%s to %s, sum %s)", how,
          format(signif(min(x$alpha), 3)), format(signif(max(x$alpha), 3)),
          format(signif(sum(x$alpha), 3)))
}

beta_text <- function(x) {
  if (model_prior(x)$symmetric) return(format(signif(x$beta, 3)))
  base <- attr(x$keywords, "restrict")
  if (!is.null(base)) {
    return(sprintf("%s, %d keyword-seeded topics (seed words kept to them)",
                   format(signif(base, 3)), length(x$keywords)))
  }
  if (x$beta == 0 && all(x$prior$beta_index > 0)) return("a given matrix")
  out <- format(signif(x$beta, 3))
  if (identical(x$prior$kind[["beta"]], "learn")) out <- paste(out, "(learned)")
  if (length(x$keywords)) {
    out <- sprintf("%s, %d keyword-seeded topics", out, length(x$keywords))
  }
  out
}
