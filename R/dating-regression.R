# The plain regression the dating of a small corpus is held against: ridge
# regression of the time on tf-idf of the corpus' units, the penalty chosen
# by leave-one-out error. On a corpus of a few hundred texts the topics
# have little to learn from, and a regression on the same words may date
# as well; the calibration says so rather than leaving the user to find
# out.

# Corpora of at most this many units (documents, or documents joined by
# `group`) are held against the regression; beyond it the topics have text
# enough and the units' kernel matrix grows with their square.
regression_max_units <- 1000L

# tf-idf rows of counts (units x terms): term shares within the row,
# weighted by log(n / document frequency) of the training rows.
tfidf_rows <- function(counts, idf) {
  tf <- counts / pmax(Matrix::rowSums(counts), 1)
  tf %*% Matrix::Diagonal(x = idf)
}

# Ridge regression of `time` on tf-idf of `counts` in its dual form (the
# units are fewer than the terms), the penalty of the least leave-one-out
# error on a grid: what predicting other rows needs. NULL for fewer than 10
# units.
fit_words_ridge <- function(counts, time) {
  n <- nrow(counts)
  if (n < 10) return(NULL)
  df <- Matrix::colSums(counts > 0)
  idf <- log(n / pmax(df, 1))
  x <- tfidf_rows(counts, idf)
  mu <- Matrix::colMeans(x)
  xm <- as.vector(x %*% mu)
  k <- as.matrix(Matrix::tcrossprod(x)) - outer(xm, rep(1, n)) -
    outer(rep(1, n), xm) + sum(mu^2)
  e <- eigen((k + t(k)) / 2, symmetric = TRUE)
  d <- pmax(e$values, 0)
  y <- time - mean(time)
  uy <- crossprod(e$vectors, y)
  best <- NULL
  for (lambda in 10^seq(-3, 3, by = 0.5) * max(mean(d), 1e-12)) {
    f <- d / (d + lambda)
    fitted <- as.vector(e$vectors %*% (f * uy))
    # The intercept's 1 / n belongs to the leverage as well: left out, a
    # nearly unpenalised fit looked as if it dated its own units exactly.
    hat <- rowSums(sweep(e$vectors^2, 2, f, "*")) + 1 / n
    err <- mean(abs((y - fitted) / pmax(1 - hat, 1e-8)))
    if (is.finite(err) && (is.null(best) || err < best$err)) {
      best <- list(err = err, lambda = lambda)
    }
  }
  if (is.null(best)) return(NULL)
  alpha <- as.vector(e$vectors %*% (uy / (d + best$lambda)))
  beta <- as.vector(Matrix::crossprod(x, alpha)) - mu * sum(alpha)
  list(idf = idf, intercept = mean(time) - sum(mu * beta), coef = beta,
       range = range(time))
}

# The regression's times for rows of counts, within the span it was
# fitted on.
words_ridge_predict <- function(ridge, counts) {
  p <- ridge$intercept +
    as.vector(tfidf_rows(counts, ridge$idf) %*% ridge$coef)
  pmin(pmax(p, ridge$range[1]), ridge$range[2])
}

# The dating of the calibration's units held against the regression on
# their words, on the same units and folds: for each fold the regression
# is fitted on the corpus' units without the fold's, as the dating's topics
# were. The mean absolute errors on (0, 1) of both, and whether the
# regression's is the smaller. `median` holds the dating's recalibrated
# medians of the scoring rows. NULL for a corpus of more than
# `regression_max_units` units.
regression_check <- function(object, units, median, group) {
  key <- if (is.null(group)) seq_along(object$documents) else group
  lengths <- as.double(object$doc_lengths)
  f <- group_factor(key)
  size <- as.vector(rowsum(lengths, f, reorder = TRUE))
  keep <- size > 0
  if (sum(keep) > regression_max_units) return(NULL)
  counts <- Matrix::fac2sparse(f) %*% document_term_counts(object)
  unit <- time_to_unit(object$time_scale, as.numeric(object$time))
  time <- as.vector(tapply(unit, f, stats::median))
  rows <- units$unit_rows
  # Each calibration unit's row among the corpus' units.
  at <- as.integer(f)[vapply(units$docs, `[`, 0L, 1L)]
  pred <- rep(NA_real_, length(rows))
  for (fold in unique(units$fold[rows])) {
    mine <- rows[units$fold[rows] == fold]
    train <- setdiff(which(keep), at[mine])
    ridge <- fit_words_ridge(counts[train, , drop = FALSE], time[train])
    if (is.null(ridge)) return(NULL)
    pred[mine] <- words_ridge_predict(ridge, counts[at[mine], , drop = FALSE])
  }
  truth <- units$time[rows]
  dating <- mean(abs(median[rows] - truth))
  regression <- mean(abs(pred - truth))
  list(mae = regression, mae_dating = dating, units = length(rows),
       better = regression < dating)
}
