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
  unit <- time_to_unit(scale, as.numeric(object$time))
  if (!is.null(docs)) {
    counts <- counts[docs, , drop = FALSE]
    unit <- unit[docs]
  }
  cell <- time_cell(unit, scale$margin, n_grid)
  to_cell <- Matrix::sparseMatrix(i = seq_along(cell), j = cell, x = 1,
                                  dims = c(length(cell), n_grid))
  list(terms = Matrix::crossprod(counts, to_cell),
       total = as.vector(Matrix::crossprod(to_cell,
                                           Matrix::rowSums(counts))))
}

# The smoothed text of the terms `used` (rows of `cells$terms`) and of all
# terms, and the used terms' shares of the corpus.
word_smooth <- function(cells, used, kernel) {
  terms <- cells$terms[used, , drop = FALSE]
  word_total <- Matrix::rowSums(terms)
  list(used = used, smooth = as.matrix(terms %*% kernel),
       total = as.vector(cells$total %*% kernel),
       p = word_total / sum(cells$total), seen = word_total > 0)
}

# log h_w(t) of the smoothed terms, terms x cells; rows of terms the
# training text lacks are 0: they say nothing.
word_log_shares <- function(sm, rho) {
  prior <- rho * mean(sm$total)
  log_h <- log(sweep(sm$smooth + prior * sm$p, 2, sm$total + prior, "/"))
  log_h[!sm$seen, ] <- 0
  log_h
}

# The mean log share sum_w (c_w / n) log h_w(t) of rows of counts, rows x
# cells, the terms smoothed by word_smooth() over the used terms of
# `counts` (all its columns with a count); empty rows get 0.
word_mean_log_share <- function(sm, counts, rho) {
  n <- Matrix::rowSums(counts)
  if (length(sm$used) == 0) return(matrix(0, nrow(counts), ncol(sm$smooth)))
  as.matrix(counts[, sm$used, drop = FALSE] %*% word_log_shares(sm, rho)) /
    pmax(n, 1)
}

# The terms with a count in rows of counts.
used_terms <- function(counts) which(Matrix::colSums(counts) > 0)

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
  sm <- word_smooth(prep$cells, used_terms(counts), prep$kernel)
  share <- word_mean_log_share(sm, counts, w$prior)
  n <- pmax(as.double(lengths), 1)
  (w$weight * (n / cal$length_ref)^w$growth) * share
}

# The word read-out's data: the scoring rows as term counts, and for each
# of up to ten folds of the units (more than the topics': the words' shares
# cost no chain) the training text without the fold's units on the cells.
# Held out a tenth at a time, a unit keeps most of its neighbours in time,
# as a new document has all of them.
word_calibration_data <- function(object, units, n_grid) {
  counts <- document_term_counts(object)
  n_units <- length(units$unit_rows)
  owner <- factor(rep(seq_len(n_units), lengths(units$docs)),
                  levels = seq_len(n_units))
  rows <- Matrix::fac2sparse(owner) %*%
    counts[unlist(units$docs), , drop = FALSE]
  fold <- rep_len(seq_len(min(n_units, 10L)), n_units)
  row_fold <- fold
  if (!is.null(units$parts)) {
    rows <- rbind(rows, counts[unlist(units$parts$docs), , drop = FALSE])
    row_fold <- c(fold, fold[units$parts$unit])
  }
  all <- word_cell_counts(object, counts, n_grid)
  cells <- lapply(seq_len(max(fold)), function(f) {
    held <- word_cell_counts(object, counts, n_grid,
                             unlist(units$docs[fold == f]))
    list(terms = all$terms - held$terms, total = all$total - held$total)
  })
  list(rows = rows, cells = cells, fold = row_fold)
}
