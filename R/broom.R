#' Each token's topic, and the model in one row
#'
#' `augment()` adds to a table of (document, term) rows, such as tidytext's
#' `unnest_tokens()` or `count()` output, the topic of every row's tokens;
#' `glance()` gives the model in one row. Both follow the conventions of
#' broom and tidytext and are methods of the generics package's generics
#' (re-exported by broom and tidytext).
#'
#' @inheritParams qm_params
#' @param data The documents: a data frame with a document and a term column
#'   (one row per token, or one per document and term as `count()` gives),
#'   or a corpus in any format [qm_fit()] accepts.
#' @param document,term Names of the document and term columns of a data
#'   frame `data`; `term` defaults to `"term"`, or `"word"` (the name
#'   `unnest_tokens()` gives) when there is no `"term"` column.
#' @return `augment()`: `data` as a tibble (a data frame without the tibble
#'   package), a corpus as its (document, term, count) rows, with an integer
#'   column `.topic`: the topic that most of the tokens of the row's word in
#'   the row's document hold at the end of sampling (ties to the lower
#'   number), as tidytext's `augment()` gives for topicmodels' fits. Rows
#'   whose word does not occur in that document of the training corpus (or
#'   whose document or term the model does not know) get `NA`. For a model
#'   without its final topic assignments (`z` and `tokens`), `.topic` is the
#'   most probable topic of the word in the document instead, the largest
#'   `theta[d, k] * phi[k, w]`.
#'
#'   `glance()`: one row with `k` (topics), `documents`, `terms`, `tokens`,
#'   `sweeps`, the priors `alpha`, `beta` and `time_weight`, `logLik` (the
#'   joint log-likelihood of the final state, when the model records it),
#'   `perplexity` (when the model records one) and `converged` (whether the
#'   chain was judged converged, when the model records it); `NA` where not
#'   recorded. For a fit of several chains ([qm_chains]) also `chains`,
#'   `recurring` (topics found in every chain) and `rhat_loglik` and
#'   `rhat_shares`, R-hat of the log-likelihood and of the sorted topic
#'   shares across the chains (`fit$chain_convergence`).
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   head(generics::augment(fit, sotu_dtm[keep, ]))
#'   generics::glance(fit)
#' }
#' @name augment.qm_model
#' @exportS3Method generics::augment
augment.qm_model <- function(x, data, document = "document", term = NULL,
                             ...) {
  check_model(x, "x")
  if (missing(data)) {
    qm_abort(paste0("`data` is required: the documents, as a data frame of ",
                    "(document, term) rows or a document-term matrix."))
  }
  if (is.data.frame(data)) {
    term <- token_column(data, term)
    check_column(data, document, "document")
    check_column(data, term, "term")
    rows <- data
    doc_of <- as.character(data[[document]])
    term_of <- as.character(data[[term]])
  } else {
    counts <- methods::as(as_counts(data, "data")$counts, "TsparseMatrix")
    ord <- order(counts@i, counts@j, method = "radix")
    counts@i <- counts@i[ord]
    counts@j <- counts@j[ord]
    counts@x <- counts@x[ord]
    doc_of <- document_names(counts)[counts@i + 1L]
    term_of <- colnames(counts)[counts@j + 1L]
    rows <- data.frame(document = doc_of, term = term_of, count = counts@x,
                       stringsAsFactors = FALSE)
  }
  d <- match(doc_of, x$documents)
  w <- match(term_of, x$vocab)
  topic <- rep(NA_integer_, length(d))
  known <- !is.na(d) & !is.na(w)
  if (!is.null(x$z) && !is.null(x$tokens)) {
    major <- majority_topics(x)
    v <- as.double(length(x$vocab))
    at <- match((d[known] - 1) * v + w[known],
                (major$doc - 1) * v + major$term)
    topic[known] <- major$topic[at]
  } else {
    topic[known] <- most_probable_topics(x, d[known], w[known])
  }
  rows$.topic <- topic
  as_tidy_table(rows)
}

check_column <- function(data, column, arg) {
  if (!is.character(column) || length(column) != 1 || is.na(column) ||
      !column %in% names(data)) {
    qm_abort(sprintf("`%s` must name a column of `data` (%s), not %s.", arg,
                     paste0("\"", names(data), "\"", collapse = ", "),
                     describe_value(column)))
  }
}

token_column <- function(data, term) {
  if (!is.null(term)) return(term)
  if (!"term" %in% names(data) && "word" %in% names(data)) "word" else "term"
}

# Per (document, term) of the training corpus: the topic most of its
# tokens hold in `z`, whose layout `tokens` gives (documents in order, terms
# in vocabulary order, each repeated by its count).
majority_topics <- function(x) {
  k <- x$k
  v <- as.double(length(x$vocab))
  doc <- rep.int(seq_along(x$doc_lengths), x$doc_lengths)
  pair <- (doc - 1) * v + x$tokens
  key <- pair * k + as.integer(x$z)
  runs <- rle(sort(key, method = "radix"))
  run_pair <- runs$values %/% k
  run_topic <- as.integer(runs$values %% k) + 1L
  best <- order(run_pair, -runs$lengths, run_topic, method = "radix")
  best <- best[!duplicated(run_pair[best])]
  list(doc = run_pair[best] %/% v + 1, term = run_pair[best] %% v + 1,
       topic = run_topic[best])
}

most_probable_topics <- function(x, d, w) {
  best <- rep(-Inf, length(d))
  topic <- rep(NA_integer_, length(d))
  for (k in seq_len(x$k)) {
    p <- x$theta[d, k] * x$phi[k, w]
    better <- p > best
    best[better] <- p[better]
    topic[better] <- k
  }
  topic
}

#' @rdname augment.qm_model
#' @exportS3Method generics::glance
glance.qm_model <- function(x, ...) {
  check_model(x, "x")
  recorded <- function(value, type) {
    if (is.null(value) || length(value) == 0) return(type)
    value
  }
  loglik <- if ("total" %in% names(x$loglik)) x$loglik[["total"]] else
    NA_real_
  out <- data.frame(
    k = x$k, documents = length(x$documents),
    terms = length(x$vocab), tokens = sum(x$doc_lengths),
    sweeps = as.integer(x$n_iter), alpha = mean(x$alpha), beta = x$beta,
    time_weight = x$time_weight, logLik = loglik,
    perplexity = recorded(x$perplexity, NA_real_)[1],
    converged = recorded(x$converged, NA)[1]
  )
  if (inherits(x, "qm_chains")) {
    # The set: how many topics recur, and the chain-invariant R-hat.
    conv <- x$chain_convergence
    rhat <- function(i) if (is.null(conv)) NA_real_ else conv$rhat[i]
    out$chains <- length(x$chains)
    out$recurring <- sum(x$recurrence$recurs)
    out$rhat_loglik <- rhat(1)
    out$rhat_shares <- rhat(2)
  }
  as_tidy_table(out)
}

#' The documents of a fitted model as a data frame
#'
#' One row per training document, with its time stamp, its length and its
#' topic proportions, one column per topic: the wide table for regressions
#' of topic proportions on document variables.
#'
#' @inheritParams qm_params
#' @param row.names,optional Unused, for the generic.
#' @return A data frame with columns `document`, `time` (as given to
#'   [qm_fit()]), `tokens` and `topic1`, `topic2`, ... (the rows of
#'   `theta`).
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' head(as.data.frame(fit))
#' @export
as.data.frame.qm_model <- function(x, row.names = NULL, optional = FALSE,
                                   ...) {
  check_model(x, "x")
  out <- data.frame(document = x$documents, time = x$time,
                    tokens = x$doc_lengths, stringsAsFactors = FALSE)
  theta <- unclass(x$theta)
  dimnames(theta) <- list(NULL, topic_names(ncol(theta)))
  cbind(out, as.data.frame(theta))
}
