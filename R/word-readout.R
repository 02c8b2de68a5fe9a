# The word read-out of the dating calibration: a ridge regression of the
# time of a unit on the tf-idf of its terms, which keeps what the topics'
# shares lose (a name, a word of the day). Its held-out predictions enter
# the dated posterior as a Gaussian factor whose precision the calibration
# chooses by the log score (see ?qm_calibrate_dating).

# Penalties tried, as multiples of the mean non-zero eigenvalue of the
# standardised Gram matrix, largest first so that each solve starts from
# the previous one.
ridge_penalties <- 10^seq(2, -2.5, by = -0.5)

# Documents x terms counts of the model's training documents.
document_term_counts <- function(object) {
  lengths <- as.integer(object$doc_lengths)
  Matrix::sparseMatrix(i = rep.int(seq_along(lengths), lengths),
                       j = object$tokens + 1L, x = 1,
                       dims = c(length(lengths), length(object$vocab)))
}

# tf-idf of rows of counts: term frequencies within the row times the
# inverse document frequency of the term.
tf_idf <- function(counts, idf) {
  n <- Matrix::rowSums(counts)
  Matrix::Diagonal(x = 1 / pmax(n, 1)) %*% counts %*% Matrix::Diagonal(x = idf)
}

# Ridge regressions of `y` on the standardised tf-idf of `counts`, one per
# penalty in `penalties` (multiples as in ridge_penalties, descending),
# each as an intercept and coefficients on counts divided by the row's
# length: prediction = intercept + (counts %*% coef) / length.
ridge_path <- function(counts, y, penalties) {
  n <- nrow(counts)
  df <- Matrix::colSums(counts > 0)
  idf <- log(n / pmax(df, 1))
  x <- tf_idf(counts, idf)
  m <- Matrix::colMeans(x)
  sd <- sqrt(pmax(Matrix::colMeans(x^2) - m^2, 0))
  # Constant columns carry nothing; they get no coefficient.
  s <- ifelse(sd > 1e-12 * max(sd, 0), 1 / sd, 0)
  y_mean <- mean(y)
  yc <- y - y_mean
  mult <- function(v) {
    sv <- s * v
    as.vector(x %*% sv) - sum(m * sv)
  }
  tmult <- function(u) s * (as.vector(Matrix::crossprod(x, u)) - m * sum(u))
  b <- tmult(yc)
  scale <- n * sum(s > 0) / max(1, min(n, sum(s > 0)))
  beta <- numeric(length(s))
  out <- vector("list", length(penalties))
  for (i in seq_along(penalties)) {
    beta <- conjugate_gradient(function(v) tmult(mult(v)), b,
                               penalties[i] * scale, beta)
    coef <- idf * s * beta
    out[[i]] <- list(intercept = y_mean - sum(m * s * beta), coef = coef)
  }
  out
}

# Solves (A + lambda I) x = b for a symmetric positive semi-definite A given
# as a product, from `start`, to a relative residual of `tol`.
conjugate_gradient <- function(A, b, lambda, start, tol = 1e-6,
                               max_iter = 200L) {
  x <- start
  r <- b - (A(x) + lambda * x)
  p <- r
  rr <- sum(r * r)
  stop_at <- tol^2 * sum(b * b)
  for (i in seq_len(max_iter)) {
    if (rr <= stop_at) break
    ap <- A(p) + lambda * p
    step <- rr / sum(p * ap)
    x <- x + step * p
    r <- r - step * ap
    rr_next <- sum(r * r)
    p <- r + (rr_next / rr) * p
    rr <- rr_next
  }
  x
}

# Predictions on (0, 1) of a read-out for rows of counts of known lengths.
word_predict <- function(words, counts, lengths) {
  words$intercept + as.vector(counts %*% words$coef) / pmax(lengths, 1)
}

# The word read-out of a calibration: for each fold, ridge regressions on
# the training units outside the fold predict the fold's rows (its units
# and their parts); the penalty with the least weighted squared error over
# the rows is kept and refitted on all units. NULL for fewer than 20 units.
word_readout <- function(object, units) {
  all <- units$all
  if (length(all) < 20) return(NULL)
  counts <- document_term_counts(object)
  owner <- rep(seq_along(all), lengths(all))
  unit_counts <- Matrix::fac2sparse(factor(owner, levels = seq_along(all))) %*%
    counts[unlist(all), , drop = FALSE]
  unit <- time_to_unit(object$time_scale, as.numeric(object$time))
  unit_time <- vapply(all, function(d) stats::median(unit[d]), 0)
  n_units <- length(units$unit_rows)
  rows <- unit_counts[units$ids, , drop = FALSE]
  if (!is.null(units$parts)) {
    rows <- rbind(rows, counts[unlist(units$parts$docs), , drop = FALSE])
  }
  pred <- matrix(0, nrow(rows), length(ridge_penalties))
  for (f in seq_along(units$models)) {
    train <- setdiff(seq_along(all), units$ids[units$fold[seq_len(n_units)] ==
                                                  f])
    path <- ridge_path(unit_counts[train, , drop = FALSE], unit_time[train],
                       ridge_penalties)
    mine <- which(units$fold == f)
    for (i in seq_along(path)) {
      pred[mine, i] <- word_predict(path[[i]], rows[mine, , drop = FALSE],
                                    units$lengths[mine])
    }
  }
  err <- colSums(units$weight * (pred - units$time)^2)
  best <- which.min(err)
  final <- ridge_path(unit_counts, unit_time, ridge_penalties[seq_len(best)])
  c(final[[best]], list(penalty = ridge_penalties[best],
                        sd = sqrt(err[best]), held_out = pred[, best]))
}

# The word read-out's log factor on the cells, documents x cells: a
# Gaussian about its prediction with the calibrated precision at the
# document's length; an empty document's words say nothing.
word_log_lik <- function(cal, counts, lengths, centre) {
  w <- cal$words
  n <- as.double(lengths)
  precision <- ifelse(n > 0, w$precision * (n / cal$length_ref)^w$growth, 0)
  r <- word_predict(w, counts, n)
  -0.5 * precision * outer(r, centre, "-")^2
}
