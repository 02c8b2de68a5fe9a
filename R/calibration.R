#' Calibrate the dating of a model on its own corpus
#'
#' Learns how [qm_predict_time()] turns topic shares into a date from the
#' model's own training corpus: whole units of it are folded in again
#' without their time stamps, dated against topic shares over time from
#' which the unit itself has been left out, and the settings that give
#' their true times the best log score are kept. [qm_fit()] does this at
#' the end of every fit (see Details for its cost) and stores the result as
#' `fit$dating`; call this function to calibrate again, for example with
#' other units or on a model fitted by an earlier version.
#'
#' @param fit A model fitted by [qm_fit()].
#' @param group Optional: one value per training document; documents with
#'   the same value (paragraphs of one speech, posts of one thread) are one
#'   unit, held out and dated together. By default each document is a unit.
#'   Give `group` whenever documents are parts of longer texts: a paragraph
#'   held out while the other paragraphs of its speech stay in the shares
#'   over time is dated too easily, and the intervals come out too narrow.
#' @param readout Whether the read-outs (see Details) may enter the
#'   posterior: the words' shares over time and a regression on the topic
#'   proportions; `FALSE` dates by the topics' shares over time alone.
#' @param max_units,max_tokens The units used: taken in random order until
#'   `max_units` units or `max_tokens` tokens are reached (but at least 40
#'   units when the corpus has them). The default token budget is a quarter
#'   of the corpus, at least 200,000 tokens.
#' @return `fit`, with `dating` set to the calibration: a list of class
#'   `qm_dating` holding the chosen `evidence` (the evidence at the median
#'   unit length `length_ref`), its `growth` with length, the kernel
#'   `bandwidth` (share of the span), the `floor`, the `weighting` of the
#'   shares over time (`"tokens"` or `"documents"`), the `readout` (a ridge
#'   regression of time on the log topic proportions, and the `weight` its
#'   Gaussian likelihood gets in the posterior, `NULL` when it does not
#'   pay), the `words` read-out (its `weight`, `growth`, kernel `bandwidth`
#'   and `prior`, and the `evidence_alone` used for documents dated without
#'   their words; `NULL` when it does not pay), the `recalibration` of the
#'   intervals (`NULL` for fewer than 40 units), the `coverage` of the
#'   held-out units by the 50% and 90% intervals before recalibration, the
#'   mean log score of the chosen settings and of the fixed rule of
#'   earlier versions, the number of units, the `longest` unit dated (in
#'   tokens), `long` (how texts longer than the units are dated, from
#'   texts joined from documents that share a time stamp; see Details;
#'   `NULL` where there are none), and `group`. Two fits of the
#'   same chain carry [identical()] calibrations. A corpus of fewer than
#'   10 units with tokens is refused with an error (a fit leaves such a
#'   model uncalibrated).
#'
#' @details The posterior of [qm_predict_time()] is
#'   `log p(t | d) = m(n_d) sum_k theta_k log h_k(t) +
#'   b(n_d) sum_w (c_w / n_d) log g_w(t) + w log N(t; r(theta), s)`
#'   with `m(n) = evidence * (n / length_ref)^growth`, `h_k` the smoothed,
#'   floored shares of topic k over time (see [qm_predict_time()]), `c_w`
#'   the document's count of term w and `g_w` the term's smoothed share of
#'   the training text over time, shrunk towards its share of the whole
#'   corpus by `prior` times the text of a typical time (see
#'   [qm_predict_time()]), `b(n) = weight * (n / length_ref)^growth` of the
#'   `words`, `r` the read-out regression and `s` its leave-one-out error.
#'   The topics compress the words: a name or a word of the day that dates
#'   a text is spread over a topic that spans decades, and the words'
#'   shares keep it.
#'
#'   The calibration chooses `growth` (0 to 1; 1/4 is kept when the units'
#'   lengths vary less than twofold, so that the growth is not identified)
#'   with `w = 0`, then `w` (0.5 or 1, if either scores better), then one
#'   at a time the kernel width (1 to 16% of the span), the floor (0.01 to
#'   0.5) and the weighting, and the growth and `w` again, `evidence` being
#'   optimised at every step; then the words' weight (with the evidence),
#'   their kernel (0.5 to 16% of the span), prior (0.01 to 10) and growth
#'   (0 to 1, where identified), each walked along its grid from 2%, 0.1
#'   and 0 while the score improves, and the evidence and its growth once
#'   more. The score is the mean log density of the units' true times on a
#'   grid of 256 cells. The read-out of the proportions needs at least 20
#'   units and twice as many as there are topics.
#'
#'   Last, the intervals are recalibrated: where the held-out units' true
#'   times fall in their predictive distributions (their PIT values) is
#'   recorded, and [qm_predict_time()] takes the quantiles of its median
#'   and interval at the probabilities those values say hold the nominal
#'   share of units (quantile recalibration; the i-th smallest of n values
#'   taken at probability i / (n + 1), so that a calibration of few units
#'   does not narrow the tails). Where units are cut into
#'   parts, whole units and parts have a map each, and a document's is
#'   interpolated between them on the log of its length.
#'
#'   Without `group`, documents that share a time stamp may be parts of one
#'   text, whose evidence does not grow as the documents' does with their
#'   length (the parts of a speech share its topics). Where at least 40
#'   stamps each hold two or more documents and at most 2% of the corpus,
#'   and their text is at least four times as long as nine documents in
#'   ten, such stamps' documents are also held out together (in up to four
#'   folds of their own, at most 100 stamps within the units' token budget)
#'   and each stamp's joined into one text. The documents' rule holds up to
#'   the `longest` unit scored; beyond it the topics' and the words' parts
#'   of the log posterior are scaled by `(n / longest)^growth`, each growth
#'   (`long`) chosen by the log score of the joined texts, which also give
#'   the recalibration's map for long texts. Joined, documents that are
#'   independent given their time are a legitimate longer text too.
#'   [qm_predict_time()] warns when it dates texts more than four times
#'   longer than any unit the calibration dated. Giving `group` is still
#'   the better way when the documents are parts of texts: the texts are
#'   then the units (see `group` in [qm_fit()]).
#'
#'   The units are split into two to four folds, each holding at most a
#'   quarter of the corpus' tokens. For each fold the fitted chain is run
#'   100 more sweeps (as many as it ran, if fewer) on the corpus without
#'   the fold's units, from its fitted state, so that the topics forget
#'   them; the fold's units are then folded in against those topics without
#'   their time stamps, each unit as one document, with
#'   [predict()][predict.qm_model]'s defaults (4 chains of 100 sweeps, the
#'   last 50 averaged), and dated against those topics' shares over time.
#'   Run on from the fitted state, the topics do not forget the units
#'   entirely; measured on corpora held out whole, the intervals still
#'   cover at about their nominal rate (bench/dating.md in the package's
#'   source).
#'
#'   The fold-in draws from a random stream of its own, seeded from the
#'   fitted topic assignments, and the state of R's generator is restored
#'   afterwards: the calibration is a function of the fitted chain, a fit
#'   leaves the generator where it did before, and fitting stays exactly
#'   reproducible under [set.seed()]. Its cost is about 100 to 400 sweeps
#'   of the chain and 400 fold-in sweeps over the units' tokens (at most a
#'   quarter of the corpus by default, at least 200,000 tokens), plus the
#'   scoring, of which the words take about half: measured, 0.4 to 0.8 of
#'   a 500-sweep chain's time on corpora of half a million tokens or more,
#'   and about as much as such a chain on corpora of up to a few hundred
#'   thousand tokens, which it uses nearly whole; about 0.3 s on a fit of
#'   a few thousand tokens (bench/dating.md).
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' fit$dating
#' fit <- qm_calibrate_dating(fit, group = sotu_docs$address[keep])
#' fit$dating
#' @export
qm_calibrate_dating <- function(fit, group = NULL, readout = TRUE,
                                max_units = 400, max_tokens = NULL) {
  check_chain(fit, "fit")
  if (!is.null(group)) check_group(group, length(fit$documents))
  check_flag(readout, "readout")
  check_count(max_units, "max_units", lower = 2)
  if (!is.null(max_tokens)) check_number(max_tokens, "max_tokens", lower = 1)
  # Asked for a calibration, a corpus too small for one is an error: set
  # to NULL, the model's calibration would be lost without a word.
  key <- if (is.null(group)) seq_along(fit$documents) else group
  n_units <- length(unique(key[fit$doc_lengths > 0]))
  if (n_units < 10) {
    qm_abort(sprintf(paste0(
      "The dating cannot be calibrated on %d unit%s with tokens%s; it needs ",
      "at least 10."), n_units,
      if (n_units == 1) "" else "s",
      if (is.null(group)) "" else " (documents joined by `group`)"))
  }
  fit$dating <- calibrate_dating(fit, group, max_units, max_tokens,
                                 readout = readout)
  fit
}

# The calibration of a fitted model, from a random stream of its own (see
# ?qm_calibrate_dating); NULL when the corpus cannot support one.
calibrate_dating <- function(object, group = NULL, max_units = 400,
                             max_tokens = NULL, sweeps = 100L,
                             readout = TRUE) {
  units <- with_seed(fit_stream_seed(object$z), {
    units <- calibration_units(object, group, max_units, max_tokens)
    # A chain shorter than `sweeps` forgets the units in as many sweeps as
    # it ran.
    if (!is.null(units)) {
      units <- cross_fit(object, units, min(sweeps, object$n_iter))
      long <- if (is.null(group)) {
        stamp_units(object, units$lengths[units$unit_rows], max_units %/% 4,
                    units_budget(object, max_tokens))
      }
      if (!is.null(long)) {
        units$long <- cross_fit_long(object, long, min(sweeps, object$n_iter))
      }
    }
    units
  })
  if (is.null(units)) return(NULL)
  n_grid <- calibration_grid$n_grid
  words <- if (readout) word_calibration_data(object, units, n_grid)
  long_words <- if (readout && !is.null(units$long)) {
    word_calibration_data(object, units$long, n_grid)
  }
  cal <- choose_dating(units, readout, words, long_words)
  cal$group <- group
  cal
}

# A seed that is a function of the fitted chain's final state.
fit_stream_seed <- function(z) {
  n <- length(z)
  if (n == 0) return(1L)
  as.integer(sum(as.double(z) * ((seq_len(n) %% 7919) + 1)) %% 2147483647)
}

# The units to calibrate on, in random order: for each, its documents, its
# true time on (0, 1) and its length.
calibration_units <- function(object, group, max_units, max_tokens) {
  n_docs <- length(object$documents)
  lengths <- as.double(object$doc_lengths)
  key <- if (is.null(group)) seq_len(n_docs) else group
  f <- group_factor(key)
  docs <- split(seq_len(n_docs), f)
  size <- vapply(docs, function(d) sum(lengths[d]), 0)
  docs <- docs[size > 0]
  size <- size[size > 0]
  if (length(docs) < 10) return(NULL)
  max_tokens <- units_budget(object, max_tokens)
  order <- sample.int(length(docs))
  taken <- cumsum(size[order])
  keep <- seq_along(order) <= max_units &
    (taken <= max_tokens | seq_along(order) <= 40)
  keep[1] <- TRUE
  all <- unname(docs)
  ids <- order[keep]
  docs <- all[ids]
  unit <- time_to_unit(object$time_scale, as.numeric(object$time))
  time <- vapply(docs, function(d) stats::median(unit[d]), 0)
  # Units cut into documents: documents of the units are dated alone too, so
  # that the evidence rule holds for parts as well as for whole texts.
  parts <- NULL
  if (any(lengths(docs) > 1)) {
    owner <- rep(seq_along(docs), lengths(docs))
    part <- unlist(docs)
    ok <- lengths[part] > 0
    pick <- which(ok)[sample.int(sum(ok), min(sum(ok), max_units))]
    parts <- list(docs = as.list(part[pick]), unit = owner[pick],
                  time = unit[part[pick]], lengths = lengths[part[pick]])
  }
  list(docs = docs, time = time, lengths = unname(size[ids]),
       parts = parts, all = all, ids = ids)
}

# The calibration's token budget: by default a quarter of the corpus, at
# least 200,000 tokens.
units_budget <- function(object, max_tokens) {
  if (!is.null(max_tokens)) return(max_tokens)
  max(2e5, sum(as.double(object$doc_lengths)) / 4)
}

# Without `group`, documents that share a time stamp may be parts of one
# text (paragraphs of a speech), whose evidence does not add up as the
# documents' growth with length says. The documents of a stamp, held out
# and joined, are a unit as long as such a text: scored as well, they
# measure the evidence of texts far longer than the documents instead of
# extrapolating it. Where the documents are independent given their time,
# joined they are a legitimate longer unit too. Only stamps holding at
# most 2% of the corpus each (holding one out leaves its time in the
# topics' shares), or twice a stamp's mean share where there are fewer
# than 100 (the 48 addresses of a corpus of inaugural speeches hold 2.1%
# on average; bench/dating.md), and only where 40 of them reach four
# times the documents' 90% length: within that the documents' own rule
# holds. The units' token budget, at most a quarter as many units: they
# cost chains of their own.
stamp_units <- function(object, doc_units, max_units, max_tokens) {
  if (max_units < 40) return(NULL)
  lengths <- as.double(object$doc_lengths)
  unit <- time_to_unit(object$time_scale, as.numeric(object$time))
  stamp <- factor(as.numeric(object$time))
  docs <- split(seq_along(lengths), stamp)
  docs <- lapply(docs, function(d) d[lengths[d] > 0])
  size <- vapply(docs, function(d) sum(lengths[d]), 0)
  shared <- lengths(docs) >= 2
  ok <- shared & size <= max(0.02, 2 / sum(shared)) * sum(lengths)
  if (sum(ok) < 40) return(NULL)
  long_enough <- 4 * stats::quantile(doc_units, 0.9, names = FALSE)
  if (stats::median(size[ok]) < long_enough) return(NULL)
  docs <- unname(docs[ok])
  size <- unname(size[ok])
  order <- sample.int(length(docs))
  taken <- cumsum(size[order])
  keep <- seq_along(order) <= max_units &
    (taken <= max_tokens | seq_along(order) <= 40)
  ids <- order[keep]
  list(docs = docs[ids], time = vapply(docs[ids], function(d) unit[d[1]], 0),
       lengths = size[ids], unit_rows = seq_along(ids))
}

# The joined texts cross-fitted as the units are, in folds and chains of
# their own: the units' calibration stays as it was without them.
cross_fit_long <- function(object, long, sweeps) {
  n <- length(long$docs)
  share <- sum(long$lengths) / sum(as.double(object$doc_lengths))
  n_folds <- max(2L, min(4L, ceiling(4 * share)))
  long$fold <- rep_len(seq_len(n_folds), n)
  long$models <- vector("list", n_folds)
  long$theta <- matrix(0, n, nrow(object$phi))
  for (f in seq_len(n_folds)) {
    mine <- long$fold == f
    m <- held_out_model(object, unlist(long$docs[mine]), sweeps)
    long$models[[f]] <- m
    long$theta[mine, ] <- fold_in_units(object, m, long$docs[mine],
                                        long$lengths[mine])
  }
  long
}

# Cross-fitting: the units are split into two to four folds, each taking
# out at most a quarter of the corpus; for each fold the chain is run on the corpus
# without the fold's units, from the fitted state of the rest, so that its
# topics forget them, and the fold's units are folded in against those
# topics. Adds to `units` the folds' models and the units' proportions.
cross_fit <- function(object, units, sweeps) {
  n_units <- length(units$docs)
  share <- sum(units$lengths) / sum(as.double(object$doc_lengths))
  n_folds <- min(n_units, max(2L, min(4L, ceiling(4 * share))))
  units$fold <- rep_len(seq_len(n_folds), n_units)
  units$models <- vector("list", n_folds)
  units$theta <- matrix(0, n_units, nrow(object$phi),
                        dimnames = list(NULL, colnames(object$theta)))
  for (f in seq_len(n_folds)) {
    mine <- units$fold == f
    held <- unlist(units$docs[mine], use.names = FALSE)
    m <- held_out_model(object, held, sweeps)
    units$models[[f]] <- m
    units$theta[mine, ] <- fold_in_units(object, m, units$docs[mine],
                                         units$lengths[mine])
  }
  scoring_rows(object, units)
}

# The rows the settings are scored on: the units, and the parts of units
# folded in alone against their unit's fold. Units and parts weigh half
# each in the score.
scoring_rows <- function(object, units) {
  n_units <- length(units$docs)
  units$weight <- rep(1 / n_units, n_units)
  units$unit_rows <- seq_len(n_units)
  p <- units$parts
  if (is.null(p)) return(units)
  fold <- units$fold[p$unit]
  theta <- matrix(0, length(p$docs), ncol(units$theta))
  for (f in seq_along(units$models)) {
    mine <- fold == f
    if (any(mine)) {
      theta[mine, ] <- fold_in_units(object, units$models[[f]], p$docs[mine],
                                     p$lengths[mine])
    }
  }
  units$theta <- rbind(units$theta, theta)
  units$fold <- c(units$fold, fold)
  units$time <- c(units$time, p$time)
  units$lengths <- c(units$lengths, p$lengths)
  units$weight <- c(rep(0.5 / n_units, n_units),
                    rep(0.5 / length(p$docs), length(p$docs)))
  units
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

# Token positions (1-based) of documents in the layout of the model.
token_positions <- function(offsets, docs) {
  sequence(offsets[docs + 1] - offsets[docs], from = offsets[docs] + 1)
}

# The model's chain run `sweeps` more sweeps on its corpus without the
# documents `held`, from the fitted state of the others: the counts, word
# distributions and proportions that dating reads.
held_out_model <- function(object, held, sweeps) {
  keep <- setdiff(seq_along(object$documents), held)
  lengths <- object$doc_lengths[keep]
  offsets <- c(0, cumsum(as.double(object$doc_lengths)))
  at <- token_positions(offsets, keep)
  k <- nrow(object$phi)
  v <- length(object$vocab)
  scale <- object$time_scale
  unit_time <- time_to_unit(scale, as.numeric(object$time[keep]))
  z <- object$z[at]
  psi <- unname(unclass(object$psi))
  weights <- doc_time_weights(object$time_weight, lengths)
  offsets <- as.integer(c(0, cumsum(lengths)))
  # The held-out topics are read as the model's are: from the running mean
  # of the counts, when the model has one (its first sweep sets it, so the
  # start is never read).
  mean_start <- if (!is.null(object$nkw_mean)) matrix(0, k, v)
  words_of <- function(out) {
    if (is.null(mean_start)) list(nkw = out$nkw, nk = out$nk)
    else list(nkw = out$nkw_mean, nk = rowSums(out$nkw_mean))
  }
  # On the fit's own sampler (at many topics the dense one would cost more
  # than the fit), under the priors as the fit reached them: no learning
  # here.
  prior <- prior_held(model_prior(object))
  data <- list(words = object$tokens[at], offsets = offsets,
               times = unit_time, time_weights = weights, k = k,
               vocab_size = v, sampler = chain_sampler(object))
  out <- train_piece(data, list(z = z, psi = psi, sweeps = 0L), prior,
                     sweeps, nkw_mean = mean_start)
  w <- words_of(out)
  phi <- prior_phi(prior, w$nkw, w$nk)
  theta <- prior_theta(object$alpha, out$ndk, lengths, NULL, NULL)
  # The resolution of the model's own stamps: the fold may have taken out
  # the closest ones, or all stamps but one, and dating smooths at the
  # model's.
  list(ndk = out$ndk, nk = out$nk, doc_lengths = lengths,
       phi = phi, psi = out$psi, theta = theta,
       time = object$time[keep], time_scale = scale,
       resolution = time_resolution(object))
}

# Proportions of units folded in as undated documents, each as one document
# of all its tokens, against the topics of `model`, with the default
# estimator of predict().
fold_in_units <- function(object, model, docs, lengths) {
  offsets <- c(0, cumsum(as.double(object$doc_lengths)))
  lengths <- as.integer(lengths)
  tokens <- list(words = object$tokens[token_positions(offsets,
                                                       unlist(docs))],
                 offsets = as.integer(c(0, cumsum(lengths))),
                 lengths = lengths)
  topics <- list(phi = model$phi, psi = model$psi, alpha = object$alpha,
                 time_weight = object$time_weight)
  fold_in_tokens(topics, tokens, rep(NA_real_, length(lengths)),
                 foldin_mean(100))
}

# The settings of the calibration; the fixed rule of earlier versions.
dating_legacy <- list(evidence = NULL, growth = 1 / 4, length_ref = 5,
                      bandwidth = 0.02, floor = 0.05, weighting = "tokens",
                      readout = NULL)
calibration_grid <- list(
  growth = c(0, 1 / 8, 1 / 4, 3 / 8, 1 / 2, 3 / 4, 1),
  weight = c(0, 0.5, 1),
  bandwidth = c(0.01, 0.02, 0.04, 0.08, 0.16),
  floor = c(0.01, 0.05, 0.2, 0.5),
  weighting = c("tokens", "documents"),
  word_growth = c(0, 1 / 4, 1 / 2, 1),
  word_bandwidth = c(0.005, 0.01, 0.02, 0.04, 0.08, 0.16),
  word_prior = c(0.01, 0.1, 1, 10),
  n_grid = 256L
)

# Coordinate search of the settings by the mean log score of the units'
# true times.
choose_dating <- function(units, use_readout = TRUE, words = NULL,
                          long_words = NULL) {
  theta <- units$theta
  grid <- calibration_grid
  n_grid <- grid$n_grid
  lo <- units$models[[1]]$time_scale$margin
  width <- (1 - 2 * lo) / n_grid
  truth <- pmin(pmax(floor((units$time - lo) / width) + 1, 1), n_grid)
  n_ref <- stats::median(units$lengths[units$unit_rows])
  rel <- units$lengths / n_ref
  q <- stats::quantile(units$lengths, c(0.1, 0.9), names = FALSE)
  identified <- q[2] >= 2 * q[1]
  growths <- if (identified) grid$growth else 1 / 4
  # The read-out's error depends on the length, which one `s` cannot say:
  # with parts of texts it is not offered.
  if (!is.null(units$parts)) use_readout <- FALSE
  readout <- if (use_readout) fit_readout(theta, units$time)
  wt <- units$weight
  centre <- lo + (seq_len(n_grid) - 0.5) * width
  rlik <- if (is.null(readout)) NULL else
    stats::dnorm(outer(readout$loo, centre, "-") / readout$sd, log = TRUE)
  weights <- if (is.null(readout)) 0 else grid$weight
  cache <- new.env()
  base <- function(bw, eps, weighting) {
    held_out_log_lik(units, n_grid, bw, eps, weighting, cache)
  }
  word_base <- function(bw, rho) {
    held_out_word_lik(units, words, n_grid, bw, rho, cache)
  }
  # The words' factor W enters with weight b and growth g.
  score <- function(L, a, p, w, W = NULL, b = 0, g = 0) {
    lp <- (a * rel^p) * L
    if (w > 0) lp <- lp + w * rlik
    if (b > 0) lp <- lp + (b * rel^g) * W
    mean_log_score(lp, truth, width, wt)
  }
  # The topics' part of the log posterior, and the score with the words'
  # added to it: the words' weight is searched with the rest held.
  topics_lp <- function(L, a, p, w) {
    lp <- (a * rel^p) * L
    if (w > 0) lp <- lp + w * rlik
    lp
  }
  score_words <- function(lp, W, b, g) {
    mean_log_score(lp + (b * rel^g) * W, truth, width, wt)
  }
  # Best evidence for given shares and growth: a search on log(evidence).
  best_a <- function(L, p, w, W = NULL, b = 0, g = 0) {
    o <- stats::optimize(function(la) -score(L, exp(la), p, w, W, b, g),
                         c(log(0.05), log(500)), tol = 0.1)
    list(a = exp(o$minimum), score = -o$objective)
  }
  # The growth without the read-outs, then the proportions' read-out weight
  # at it.
  best_pw <- function(L) {
    best <- NULL
    for (p in growths) {
      b <- best_a(L, p, 0)
      if (is.null(best) || b$score > best$score) best <- c(b, p = p, w = 0)
    }
    for (w in weights[weights > 0]) {
      b <- best_a(L, best$p, w)
      if (b$score > best$score) best <- c(b, p = best$p, w = w)
    }
    best
  }
  set <- list(bw = 0.02, eps = 0.05, weighting = "tokens")
  L <- base(set$bw, set$eps, set$weighting)
  best <- best_pw(L)
  first <- set
  # One knob at a time, the others where they are.
  try_set <- function(bw, eps, weighting) {
    if (bw == set$bw && eps == set$eps && weighting == set$weighting) return()
    Lc <- base(bw, eps, weighting)
    b <- best_a(Lc, best$p, best$w)
    if (b$score > best$score) {
      best[c("a", "score")] <<- b
      set <<- list(bw = bw, eps = eps, weighting = weighting)
      L <<- Lc
    }
  }
  for (bw in grid$bandwidth) try_set(bw, set$eps, set$weighting)
  for (eps in grid$floor) try_set(set$bw, eps, set$weighting)
  for (weighting in grid$weighting) try_set(set$bw, set$eps, weighting)
  if (!identical(set, first)) best <- best_pw(L)
  word_fit <- if (!is.null(words)) {
    choose_words(best, L, word_base, topics_lp, score_words, best_a,
                 growths, if (identified) grid$word_growth else 0)
  }
  if (!is.null(word_fit)) {
    word_fit$evidence_alone <- best$a
    word_fit$log_score_alone <- best$score
    best[c("a", "score", "p")] <- word_fit[c("a", "score", "p")]
    word_fit <- word_fit[c("weight", "growth", "bandwidth", "prior",
                           "evidence_alone", "log_score_alone")]
  }
  lp <- (best$a * rel^best$p) * L
  if (best$w > 0) lp <- lp + best$w * rlik
  if (!is.null(word_fit)) {
    lp <- lp + (word_fit$weight * rel^word_fit$growth) *
      word_base(word_fit$bandwidth, word_fit$prior)
  }
  pit <- held_out_pit(lp, truth, units$time, lo, width)
  coverage <- c(sum(wt * (abs(pit - 0.5) <= 0.25)),
                sum(wt * (abs(pit - 0.5) <= 0.45)))
  longest <- max(units$lengths)
  long <- NULL
  if (!is.null(units$long)) {
    lg <- units$long
    rel_l <- lg$lengths / n_ref
    # Their folds' models are not the units': a cache of their own.
    long_cache <- new.env()
    lpt <- (best$a * rel_l^best$p) *
      held_out_log_lik(lg, n_grid, set$bw, set$eps, set$weighting, long_cache)
    if (best$w > 0) {
      lpt <- lpt + best$w * stats::dnorm(outer(readout_time(readout,
                                                            lg$theta, lo),
                                               centre, "-") / readout$sd,
                                         log = TRUE)
    }
    lpw <- if (!is.null(word_fit)) {
      (word_fit$weight * rel_l^word_fit$growth) *
        held_out_word_lik(lg, long_words, n_grid, word_fit$bandwidth,
                          word_fit$prior, long_cache)
    }
    long <- long_growth(lpt, lpw, lg, longest, lo, width)
    longest <- max(longest, lg$lengths)
  }
  # The rule of earlier versions on the same units, for the record.
  Lold <- base(0.02, 0.05, "tokens")
  old <- mean_log_score(((units$lengths / 5)^(1 / 4)) * Lold, truth, width,
                        wt)
  structure(list(
    evidence = best$a, growth = best$p, length_ref = n_ref,
    growth_identified = length(growths) > 1,
    bandwidth = set$bw, floor = set$eps, weighting = set$weighting,
    readout = if (best$w > 0) c(readout[c("coef", "center", "sd")],
                                weight = best$w),
    words = word_fit,
    recalibration = pit_quantiles(pit, units, long$pit),
    long = long[c("from", "growth", "word_growth", "units")],
    longest = longest,
    coverage = stats::setNames(coverage, c("50%", "90%")),
    log_score = best$score, log_score_before = old,
    units = length(units$unit_rows),
    parts = length(units$lengths) - length(units$unit_rows)
  ), class = "qm_dating")
}

# How the log posterior of texts longer than `from` (the longest unit
# scored, whose rule holds up to it) is scaled: the topics' part (with the
# proportions' read-out) by (n / from)^growth and the words' by
# (n / from)^word_growth, each growth chosen in turn (twice) by the log
# score of the texts joined from a stamp's documents; and their PIT under
# it. Scaled as a whole the estimate would stay where the units' rule puts
# it; the two parts apart also set how topics and words share a long
# text's evidence.
long_growth <- function(lpt, lpw, long, from, lo, width) {
  n_grid <- ncol(lpt)
  truth <- pmin(pmax(floor((long$time - lo) / width) + 1, 1), n_grid)
  weight <- rep(1 / nrow(lpt), nrow(lpt))
  step <- log(pmax(long$lengths, from) / from)
  lp <- function(g) {
    out <- lpt * exp(g[1] * step)
    if (!is.null(lpw)) out <- out + lpw * exp(g[2] * step)
    out
  }
  g <- c(0, 0)
  for (round in 1:2) for (j in if (is.null(lpw)) 1 else 1:2) {
    g[j] <- stats::optimize(function(x) {
      h <- g
      h[j] <- x
      -mean_log_score(lp(h), truth, width, weight)
    }, c(-1.5, 1), tol = 0.01)$minimum
  }
  list(from = from, growth = g[1], word_growth = if (!is.null(lpw)) g[2],
       units = nrow(lpt),
       pit = held_out_pit(lp(g), truth, long$time, lo, width))
}

# The word read-out's settings, given the topics' (`best`, with shares L):
# its weight at the topics' evidence and the evidence at it, then one at a
# time its kernel, its prior and its growth, each walked along its grid
# while the score improves, then the evidence and the topics' growth again.
# NULL when the words do not improve the score.
choose_words <- function(best, L, word_base, topics_lp, score_words, best_a,
                         growths, word_growths) {
  grid <- calibration_grid
  p <- best$p
  w <- best$w
  # The weight for a given evidence, on log scale; within a factor 10 of
  # `near` once one is known.
  best_b <- function(W, a, g, near = NULL) {
    range <- if (is.null(near)) c(log(0.05), log(500)) else
      log(near) + c(-1, 1) * log(10)
    lp <- topics_lp(L, a, p, w)
    o <- stats::optimize(function(lb) -score_words(lp, W, exp(lb), g),
                         range, tol = if (is.null(near)) 0.1 else 0.2)
    list(b = exp(o$minimum), score = -o$objective)
  }
  set <- list(bw = 0.02, rho = 0.1, g = 0)
  W <- word_base(set$bw, set$rho)
  # The weight at the topics' evidence, then the evidence at that weight.
  b <- best_b(W, best$a, set$g)$b
  fit <- c(best_a(L, p, w, W, b, set$g), b = b)
  if (fit$score <= best$score) return(NULL)
  try_set <- function(bw, rho, g) {
    Wc <- word_base(bw, rho)
    b <- best_b(Wc, fit$a, g, fit$b)
    if (b$score <= fit$score) return(FALSE)
    fit[c("b", "score")] <<- b
    set <<- list(bw = bw, rho = rho, g = g)
    W <<- Wc
    TRUE
  }
  # From the current value, the neighbours on the grid; on in the direction
  # that improves.
  walk <- function(values, knob) {
    at <- match(set[[knob]], values)
    for (step in c(-1, 1)) {
      i <- at + step
      moved <- FALSE
      while (i >= 1 && i <= length(values)) {
        trial <- set
        trial[[knob]] <- values[i]
        if (!try_set(trial$bw, trial$rho, trial$g)) break
        moved <- TRUE
        i <- i + step
      }
      if (moved) break
    }
  }
  walk(grid$word_bandwidth, "bw")
  walk(grid$word_prior, "rho")
  if (length(word_growths) > 1) walk(word_growths, "g")
  fit[c("a", "score")] <- best_a(L, p, w, W, fit$b, set$g)
  fit$p <- p
  if (length(growths) > 1) {
    for (pp in growths) {
      b <- best_a(L, pp, w, W, fit$b, set$g)
      if (b$score > fit$score) fit[c("a", "score", "p")] <- c(b, p = pp)
    }
  }
  c(fit, weight = fit$b, growth = set$g, bandwidth = set$bw,
    prior = set$rho)
}

# Where the units' true times fall in their held-out predictive
# distributions (the PIT: probability below the truth, interpolated within
# its cell). Kept within [0, 1]: the sums can pass 1 by a rounding error,
# and the map takes the largest PIT itself where units are few.
held_out_pit <- function(lp, truth, time, lo, width) {
  p <- cell_probabilities(lp)
  before <- rowSums(p * (col(p) < truth))
  frac <- pmin(pmax((time - lo) / width - (truth - 1), 0), 1)
  pmin(before + frac * p[cbind(seq_along(truth), truth)], 1)
}

# Quantile recalibration: the quantiles of the held-out PITs at
# the probabilities of `recalibration_probs`, through which dating maps the
# probabilities of its intervals and median so that they hold their
# nominal shares of the units. Where units are cut into parts, the whole
# units and the parts have a map each, at their median lengths, and a
# document's map is interpolated on the log of its length between them:
# one map for both widened the units' intervals for the sake of the
# parts'. Texts joined from a stamp's documents give the long end's map in
# the same way. NULL for fewer than 40 units or parts.
pit_quantiles <- function(pit, units, long_pit = NULL) {
  rows <- list(units$unit_rows)
  if (!is.null(units$parts)) {
    rows <- list(setdiff(seq_along(pit), units$unit_rows), units$unit_rows)
  }
  if (min(lengths(rows)) < 40) return(NULL)
  # The i-th smallest of n PITs sits at i / (n + 1): a new unit's PIT falls
  # below it with that probability. At (i - 1/2) / n, as before, the tails
  # came out too narrow for few units (90% intervals expected to cover
  # 0.879 of new units with 40, 0.887 with 68; bench/dating.md).
  map <- function(p) {
    n <- length(p)
    stats::approx(seq_len(n) / (n + 1), sort(p), xout = recalibration_probs,
                  rule = 2, ties = "ordered")$y
  }
  quantiles <- vapply(rows, function(r) map(pit[r]), recalibration_probs)
  at <- vapply(rows, function(r) stats::median(units$lengths[r]), 0)
  # Texts joined from a stamp's documents: the long end's map.
  if (!is.null(long_pit) && length(rows) == 1) {
    long_at <- stats::median(units$long$lengths)
    if (long_at > at) {
      quantiles <- cbind(quantiles, map(long_pit))
      at <- c(at, long_at)
    }
  }
  list(lengths = at, quantiles = quantiles)
}
recalibration_probs <- seq(0.01, 0.99, by = 0.01)

# Probabilities of the predictive mapped through a recalibration, for
# documents of the given lengths: documents x probabilities.
recalibrate <- function(prob, recal, lengths) {
  n <- length(lengths)
  if (is.null(recal)) return(matrix(prob, n, length(prob), byrow = TRUE))
  mapped <- apply(recal$quantiles, 2, function(q) {
    stats::approx(c(0, recalibration_probs, 1), c(0, q, 1), xout = prob,
                  ties = "ordered")$y
  })
  mapped <- matrix(mapped, nrow = length(prob))
  if (ncol(mapped) == 1) return(matrix(mapped[, 1], n, length(prob),
                                       byrow = TRUE))
  ref <- log(recal$lengths)
  at <- (log(pmax(lengths, 1)) - ref[1]) / (ref[2] - ref[1])
  at <- pmin(pmax(at, 0), 1)
  outer(1 - at, mapped[, 1]) + outer(at, mapped[, 2])
}

# sum_w (c_w / n) log h_w(t) for each scoring row on the cells, against the
# text of its fold of the words, which has not seen it (see
# word-readout.R).
held_out_word_lik <- function(units, words, n_grid, bandwidth, rho, cache) {
  key <- paste("words", bandwidth, rho)
  if (!is.null(cache[[key]])) return(cache[[key]])
  m <- units$models[[1]]
  sd <- kernel_sd(m, bandwidth)
  kkey <- paste("kernel", sd)
  if (is.null(cache[[kkey]])) cache[[kkey]] <- cell_kernel(m, n_grid, sd)
  out <- matrix(0, nrow(words$rows), n_grid)
  for (f in seq_along(words$cells)) {
    mine <- words$fold == f
    rows <- words$rows[mine, , drop = FALSE]
    # The smoothing does not depend on the prior: kept across priors.
    skey <- paste("smooth", f, sd)
    if (is.null(cache[[skey]])) {
      cache[[skey]] <- word_smooth(words$cells[[f]], used_terms(rows),
                                   cache[[kkey]])
    }
    out[mine, ] <- word_mean_log_share(cache[[skey]], rows, rho)
  }
  cache[[key]] <- out
  out
}

# Mean over units of the log density of the true cell, rows of `lp` being
# log cell masses up to a constant.
mean_log_score <- function(lp, truth, width, weight) {
  top <- lp[cbind(seq_len(nrow(lp)), max.col(lp, ties.method = "first"))]
  lse <- top + log(.rowSums(exp(lp - top), nrow(lp), ncol(lp)))
  sum(weight * (lp[cbind(seq_along(truth), truth)] - lse)) - log(width)
}

# sum_k theta_k log h_k(t) for each unit on the cells, h from the model of
# the unit's fold, which has not seen it. `cache` keeps the folds' text per
# cell and the kernels across calls.
held_out_log_lik <- function(units, n_grid, bandwidth, floor, weighting,
                             cache) {
  out <- matrix(0, nrow(units$theta), n_grid)
  for (f in seq_along(units$models)) {
    m <- units$models[[f]]
    key <- paste(f, weighting)
    if (is.null(cache[[key]])) cache[[key]] <- cell_counts(m, n_grid, weighting)
    sd <- kernel_sd(m, bandwidth)
    kkey <- paste("kernel", sd)
    if (is.null(cache[[kkey]])) cache[[kkey]] <- cell_kernel(m, n_grid, sd)
    mine <- units$fold == f
    out[mine, ] <- units$theta[mine, , drop = FALSE] %*%
      log_shares(cache[[key]] %*% cache[[kkey]], floor)
  }
  out
}

# Training text per topic on the cells of the span, smoothed: by tokens
# (the fitted counts) or by documents (each document's proportions).
dating_counts <- function(object, n_grid, bandwidth, weighting) {
  lo <- object$time_scale$margin
  width <- (1 - 2 * lo) / n_grid
  list(centre = lo + (seq_len(n_grid) - 0.5) * width, width = width,
       smooth = cell_counts(object, n_grid, weighting) %*%
         cell_kernel(object, n_grid, kernel_sd(object, bandwidth)))
}

# Topics x cells: the training text of each topic in each cell of the span.
cell_counts <- function(object, n_grid, weighting) {
  scale <- object$time_scale
  lo <- scale$margin
  width <- (1 - 2 * lo) / n_grid
  unit <- time_to_unit(scale, as.numeric(object$time))
  cell <- pmin(pmax(floor((unit - lo) / width) + 1, 1), n_grid)
  weight <- if (identical(weighting, "documents")) {
    w <- t(object$theta)
    w[, object$doc_lengths == 0] <- 0
    w
  } else {
    object$ndk
  }
  to_cell <- Matrix::sparseMatrix(i = seq_along(cell), j = cell, x = 1,
                                  dims = c(length(cell), n_grid))
  as.matrix(weight %*% to_cell)
}

# The smoothing kernel's standard deviation on (0, 1): `bandwidth` of the
# span, at least the resolution of the time stamps.
kernel_sd <- function(object, bandwidth) {
  resolution <- object$resolution
  if (is.null(resolution)) resolution <- time_resolution(object)
  max(resolution, bandwidth * (1 - 2 * object$time_scale$margin))
}

# Gaussian kernel weights between the cells of the span.
cell_kernel <- function(object, n_grid, sd) {
  lo <- object$time_scale$margin
  centre <- lo + (seq_len(n_grid) - 0.5) * ((1 - 2 * lo) / n_grid)
  stats::dnorm(outer(centre, centre, "-") / sd)
}

# log of the floored shares of the topics in each cell, topics x cells.
log_shares <- function(smooth, floor) {
  k <- nrow(smooth)
  total <- colSums(smooth)
  share <- sweep(smooth, 2, pmax(total, .Machine$double.xmin), "/")
  # Where the corpus has no text, nothing speaks for or against a topic.
  share[, total <= 0] <- 1 / k
  log((1 - floor) * share + floor / k)
}

# Ridge regression of the unit time on the log topic proportions, the
# penalty chosen by leave-one-out error; its leave-one-out predictions and
# their root-mean-square error. NULL for too few units.
fit_readout <- function(theta, time) {
  n <- nrow(theta)
  if (n < max(20, 2 * ncol(theta))) return(NULL)
  x <- log(theta)
  center <- colMeans(x)
  x <- sweep(x, 2, center)
  y <- time - mean(time)
  s <- svd(x)
  uy <- crossprod(s$u, y)
  best <- NULL
  for (lambda in 10^seq(-3, 3, by = 0.5) * mean(s$d^2)) {
    f <- s$d^2 / (s$d^2 + lambda)
    fitted <- as.vector(s$u %*% (f * uy))
    hat <- rowSums(sweep(s$u^2, 2, f, "*"))
    loo <- y - (y - fitted) / (1 - hat)
    err <- mean((loo - y)^2)
    if (!is.finite(err)) next
    if (is.null(best) || err < best$err) {
      best <- list(err = err, lambda = lambda, loo = loo + mean(time))
    }
  }
  if (is.null(best) || best$err <= 0) return(NULL)
  f <- s$d / (s$d^2 + best$lambda)
  beta <- as.vector(s$v %*% (f * uy))
  list(coef = c(mean(time), beta), center = center, loo = best$loo,
       sd = sqrt(best$err))
}

# The read-out's prediction on (0, 1) for rows of proportions.
readout_predict <- function(readout, proportions) {
  x <- sweep(log(pmax(proportions, 1e-300)), 2, readout$center)
  as.vector(readout$coef[1] + x %*% readout$coef[-1])
}

# The read-out's date as dating takes it: within the span's ends `lo` and
# 1 - `lo`, where it was learned. A proportion far below any the
# regression saw (a zero, or a tiny share of a long document) sent the
# linear prediction hundreds of spans away, and its likelihood piled the
# whole posterior into the first or last cell.
readout_time <- function(readout, proportions, lo) {
  pmin(pmax(readout_predict(readout, proportions), lo), 1 - lo)
}

# Whether a calibration has the settings dating reads, of the right sizes,
# for a model of k topics.
qm_dating_ok <- function(cal, k) {
  num <- function(x) is.numeric(x) && length(x) == 1 && is.finite(x)
  ro <- cal$readout
  wo <- cal$words
  rc <- cal$recalibration
  lg <- cal$long
  inherits(cal, "qm_dating") && num(cal$evidence) && cal$evidence >= 0 &&
    num(cal$growth) && num(cal$length_ref) && cal$length_ref > 0 &&
    num(cal$bandwidth) && cal$bandwidth > 0 && num(cal$floor) &&
    cal$floor >= 0 && cal$floor <= 1 &&
    (identical(cal$weighting, "tokens") ||
       identical(cal$weighting, "documents")) &&
    (is.null(ro) || (length(ro$coef) == k + 1 && length(ro$center) == k &&
                       num(ro$sd) && ro$sd > 0 && num(ro$weight))) &&
    (is.null(wo) || (num(wo$weight) && wo$weight >= 0 && num(wo$growth) &&
                       num(wo$bandwidth) && wo$bandwidth > 0 &&
                       num(wo$prior) && wo$prior > 0 &&
                       num(wo$evidence_alone) && wo$evidence_alone >= 0)) &&
    (is.null(lg) || (num(lg$from) && lg$from > 0 && num(lg$growth) &&
                       (is.null(lg$word_growth) || num(lg$word_growth)))) &&
    (is.null(cal$longest) || (num(cal$longest) && cal$longest > 0)) &&
    (is.null(rc) || (is.matrix(rc$quantiles) && is.numeric(rc$quantiles) &&
                       nrow(rc$quantiles) == length(recalibration_probs) &&
                       ncol(rc$quantiles) %in% 1:2 &&
                       all(is.finite(rc$quantiles)) &&
                       all(rc$quantiles >= 0 & rc$quantiles <= 1) &&
                       !any(apply(rc$quantiles, 2, is.unsorted)) &&
                       is.numeric(rc$lengths) &&
                       length(rc$lengths) == ncol(rc$quantiles) &&
                       all(is.finite(rc$lengths) & rc$lengths > 0) &&
                       !anyDuplicated(rc$lengths)))
}

#' @export
print.qm_dating <- function(x, ...) {
  cat(dating_line(x), "\n", sep = "")
  invisible(x)
}

# One line of what the calibration chose, for print(fit).
dating_line <- function(cal) {
  if (is.null(cal)) {
    return("dating: not calibrated (fixed rule (n_d / 5)^(1/4))")
  }
  w <- cal$words
  words <- if (is.null(w)) "no word read-out" else
    sprintf("word evidence %s, growth %s, kernel %s%% of span, prior %s",
            format(signif(w$weight, 3)), format(signif(w$growth, 3)),
            format(100 * w$bandwidth), format(w$prior))
  sprintf(paste0("dating: calibrated on %d units%s: evidence %s at %s tokens, ",
                 "growth %s%s, kernel %s%% of span, floor %s, %s shares, ",
                 "read-out weight %s; %s%s%s"),
          cal$units,
          if (isTRUE(cal$parts > 0)) sprintf(" and %d parts", cal$parts) else "",
          format(signif(cal$evidence, 3)),
          format(round(cal$length_ref), big.mark = ","),
          format(signif(cal$growth, 3)),
          if (isTRUE(cal$growth_identified)) "" else " (kept)",
          format(100 * cal$bandwidth), format(cal$floor), sub("s$", "",
                                                               cal$weighting),
          format(if (is.null(cal$readout)) 0 else cal$readout$weight),
          words, if (is.null(cal$long)) "" else
            sprintf("; beyond %s tokens, growth %s more%s (%d joined texts)",
                    format(round(cal$long$from), big.mark = ","),
                    format(signif(cal$long$growth, 2)),
                    if (is.null(cal$long$word_growth)) "" else
                      sprintf(", words %s",
                              format(signif(cal$long$word_growth, 2))),
                    cal$long$units),
          if (is.null(cal$recalibration)) "" else "; intervals recalibrated")
}
