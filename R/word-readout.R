# The word read-out of dating: the shares of single terms in the training
# text over time, inverted as the topics' shares are. A document of n tokens
# with term counts c_w gets the log factor
#   b (n / n_ref)^g sum_w (c_w / n) log h_w(t),
#   h_w(t) = (s_w(t) + rho S p_w) / (s(t) + rho S),
# where s_w is the kernel-smoothed count of term w at time t, s the
# smoothed count of all terms, S its mean over the span and p_w the term's
# share of the whole corpus: a term's share at a time shrunk towards its
# share overall, by as much text as `rho` times a typical time's. It keeps
# what the topics lose (a name, a word of the day); its weight b, growth g,
# kernel and `rho` are chosen by the calibration.

# Documents x terms counts of the model's training documents.
document_term_counts <- function(object) {
  lengths <- as.integer(object$doc_lengths)
  Matrix::sparseMatrix(i = rep.int(seq_along(lengths), lengths),
                       j = object$tokens + 1L, x = 1,
                       dims = c(length(lengths), length(object$vocab)))
}

# The training text on the cells of the span: terms x cells counts of the
# documents `docs` (all by default) and the count of all their terms per
# cell.
word_cell_counts <- function(object, counts, n_grid, docs = NULL) {
  scale <- object$time_scale
  lo <- scale$margin
  width <- (1 - 2 * lo) / n_grid
  unit <- time_to_unit(scale, as.numeric(object$time))
  if (!is.null(docs)) {
    counts <- counts[docs, , drop = FALSE]
    unit <- unit[docs]
  }
  cell <- pmin(pmax(floor((unit - lo) / width) + 1, 1), n_grid)
  to_cell <- Matrix::sparseMatrix(i = seq_along(cell), j = cell, x = 1,
                                  dims = c(length(cell), n_grid))
  list(terms = Matrix::crossprod(counts, to_cell),
       total = as.vector(Matrix::crossprod(to_cell,
                                           Matrix::rowSums(counts))))
}

# log h_w(t) for the terms `used` (rows of `cells$terms`), terms x cells;
# rows of terms the training text lacks are 0: they say nothing.
word_log_shares <- function(cells, used, kernel, rho) {
  word_total <- Matrix::rowSums(cells$terms[used, , drop = FALSE])
  p <- word_total / sum(cells$total)
  smooth <- as.matrix(cells$terms[used, , drop = FALSE] %*% kernel)
  total <- as.vector(cells$total %*% kernel)
  prior <- rho * mean(total)
  log_h <- log(sweep(smooth + prior * p, 2, total + prior, "/"))
  log_h[word_total == 0, ] <- 0
  log_h
}

# The mean log share sum_w (c_w / n) log h_w(t) of rows of counts, rows x
# cells, against the text of `cells`; empty rows get 0.
word_mean_log_share <- function(cells, counts, kernel, rho) {
  used <- which(Matrix::colSums(counts) > 0)
  n <- Matrix::rowSums(counts)
  if (length(used) == 0) return(matrix(0, nrow(counts), ncol(kernel)))
  log_h <- word_log_shares(cells, used, kernel, rho)
  as.matrix(counts[, used, drop = FALSE] %*% log_h) / pmax(n, 1)
}

# What dating new documents by their words needs of a model, computed once
# for all of them: its training text on the cells and the kernel.
word_dating <- function(object, n_grid) {
  w <- object$dating$words
  list(cells = word_cell_counts(object, document_term_counts(object), n_grid),
       kernel = cell_kernel(object, n_grid, kernel_sd(object, w$bandwidth)))
}

# The word read-out's log factor on the cells for new documents (rows of
# counts over the model's vocabulary), documents x cells.
word_log_lik <- function(prep, cal, counts, lengths) {
  w <- cal$words
  share <- word_mean_log_share(prep$cells, counts, prep$kernel, w$prior)
  n <- pmax(as.double(lengths), 1)
  (w$weight * (n / cal$length_ref)^w$growth) * share
}
