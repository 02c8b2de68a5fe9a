#' Date undated documents
#'
#' Estimates when documents were written from the topics they are about, as
#' a posterior distribution over the corpus' time span, and reports its
#' median and a central interval.
#'
#' @inheritParams qm_params
#' @param newdata New documents in any format [qm_fit()] accepts, folded in
#'   without time stamps by [predict()][predict.qm_model]. Leave it out to
#'   date the training documents by their fitted proportions.
#' @param proportions Instead of `newdata`, a documents x topics matrix of
#'   topic proportions (as returned by [predict()][predict.qm_model]).
#'   Named columns are matched to the topics by name (`topic1`, ... as
#'   [predict()][predict.qm_model] names them, or the labels given with
#'   [qm_labels()]); unnamed ones are taken in the topics' order.
#' @param n_iter,burnin,thin,chains,threads Fold-in of `newdata`: the number
#'   of sweeps, the first sweeps left out of the mean proportions, the
#'   thinning of the rest, the number of chains and of threads (by default
#'   the model's), as in [predict()][predict.qm_model].
#' @param n_grid Number of equal cells into which the time span is cut; the
#'   estimate and the interval are exact up to 1/`n_grid` of the span.
#' @param level Probability of the central interval, between 0 and 1.
#' @param group Optional: one value per document; documents with the same
#'   value are known to share one time stamp (paragraphs of one letter or
#'   speech) and are dated together (see Details). The result then has one
#'   row per group, in order of first appearance.
#' @param lengths With `proportions`: each document's length in tokens
#'   (of terms the model knows, as `rowSums()` of the counts folded in),
#'   which sets how much evidence its shares carry. Without it every
#'   document is taken to be of the median training length, with a warning
#'   of class `"quillmere_dating_lengths_assumed"` (unless `evidence` is
#'   given): intervals of documents of other lengths then do not hold their
#'   dates at the stated rate.
#' @param object Deprecated name of `fit`.
#' @param evidence How many tokens' worth of evidence about the date a
#'   document's topic shares carry (see Details), overriding the model's
#'   calibration; the intervals are then not recalibrated. By default the
#'   calibration's rule for a document of `n_d` tokens (for `proportions`
#'   without documents, `n_d` is the median length of the training
#'   documents).
#' @param covariates For a model fitted with `prevalence`: the covariates
#'   of the documents of `newdata`, as in [predict.qm_model()] (a group
#'   takes the mean of its documents' priors).
#' @param calibrated Use the model's calibration (see
#'   [qm_calibrate_dating()]), the default; `FALSE` uses the fixed rule of
#'   earlier versions (evidence `(n_d / 5)^(1/4)`, kernel 2% of the span,
#'   floor 0.05, token shares, no read-outs, no recalibration), as does a
#'   model without a calibration. A model fitted with `calibrate = FALSE`
#'   (see [qm_fit()]) is calibrated first, with a message, as its fit would
#'   have calibrated it; `fit <- qm_calibrate_dating(fit)` keeps it.
#' @return A data frame with one row per document (or group): `document`,
#'   `time` (the median of the predictive distribution), `lower` and
#'   `upper` (its central interval at `level`), `mean` and `sd` of the
#'   posterior, in the units of the model's time stamps (`sd` in years for
#'   numeric years, in days for `Date`, in seconds for `POSIXct`). `time`,
#'   `lower` and `upper` always lie within the span of the training time
#'   stamps. A document (or group) without tokens, or with only terms the
#'   model does not know, has nothing to be dated by: its posterior is flat
#'   over the span.
#'
#' @details The estimator inverts [qm_prevalence()]. Let `pi_k(t)` be topic
#'   k's share of the training text written at time `t`, estimated from
#'   the fitted topic counts of the training documents (or from their
#'   proportions, each document counting once; see below) on `n_grid`
#'   cells of the span and smoothed with a Gaussian kernel (its standard
#'   deviation a share `bandwidth` of the span, at least the resolution of
#'   the time stamps). If a document's tokens took their topics from the
#'   mix of their time, a document written at `t` with topic shares `theta`
#'   would have the log-likelihood `n * sum_k theta_k log pi_k(t)`. The
#'   posterior over the span (flat prior) is therefore taken as
#'
#'   `log p(t | d) = m * sum_k theta_k log h_k(t) +
#'   b * sum_w (c_w / n) log g_w(t) + w log N(t; r, s) + const`,
#'   with `h_k(t) = (1 - eps) pi_k(t) + eps / K`,
#'
#'   and summarised by its median and central interval. The floor `eps` (a
#'   chance that a token's topic says nothing about its date) keeps a topic
#'   that is absent at some time from ruling that time out. The second
#'   term reads the date from the document's words themselves: `c_w` is its
#'   count of term w and `g_w(t)` the term's share of the training text
#'   written at `t`, smoothed like the topics' and shrunk towards its share
#'   of the whole corpus, so that a term seen at one time only does not
#'   rule out the others. The topics compress the words; a name or a word
#'   of the day that dates a text is spread over a topic that spans
#'   decades, and this term keeps it. It needs the documents' words, so it
#'   enters for `newdata` only: documents given as `proportions`, and the
#'   training documents (whose words made `g_w`), are dated without it,
#'   with the evidence, its growth with length and the recalibration the
#'   calibration chose for that case. Dating from proportions is therefore
#'   much less precise: on the bundled corpus, whole addresses held out
#'   were dated from their words to within 1.4 to 1.6 years and from their
#'   proportions (with `lengths`) to within about 6, their 90% intervals
#'   covering 0.89 to 0.94 of them either way; without `lengths` the
#'   intervals were 55 to 63 years wide (bench/dating/proportions-route.out
#'   in the source repository). `r` is a
#'   read-out of the date from the document's topic proportions (a ridge
#'   regression of time on their logarithms) and `s` its error, both
#'   learned on held-out units of the training corpus; its weight `w` is 0
#'   where it does not improve the dating there.
#'
#'   The evidence `m`, its growth with the document's length, the kernel
#'   width, the floor, whether the shares over time weigh tokens or
#'   documents, the words' evidence `b`, its growth, kernel and shrinkage,
#'   and `w` are the model's calibration, learned at the end of the fit
#'   from whole units of its own corpus folded in again and dated against
#'   topics and words that had not seen them (see [qm_calibrate_dating()];
#'   `print(fit)` shows the choice). Where those held-out units' true dates
#'   fell in their predictive distributions also recalibrates the median
#'   and the interval: they are taken at the probabilities that held the
#'   nominal shares of those units, by where in the span the estimate falls
#'   (dates are pulled to the middle; see [qm_calibrate_dating()]).
#'   Measured on five corpora of different
#'   kinds that the package does not ship, with whole units held out, this
#'   dated them with 0.32 to 0.88 times the error of a ridge regression on
#'   tf-idf trained on the same documents (0.7 to 1.2 times with the fixed
#'   rule), with 90% intervals holding 0.88 to 0.93 of the true time stamps
#'   and 50% intervals 0.47 to 0.55. On the bundled corpus, each tenth of
#'   its 240 addresses held out in turn, whole addresses were dated to
#'   within 0.89 years on average, and their 90% intervals, about 4.7
#'   years wide, held the exact year stamp 0.86 of the time, 0.97 counting
#'   a stamp as its whole year (50% intervals: 0.47 and 0.76): most misses
#'   were by less than half a year (bench: DAT-05 and DAT-10, rows of the
#'   benchmark register bench/CLAIMS.md in the package's source).
#'   `calibrated = FALSE` uses the fixed rule of earlier versions, chosen
#'   on the bundled corpus: `m = (n_d / 5)^(1/4)`, a kernel of 2% of the
#'   span, `eps = 0.05`, token shares and no read-outs; on long documents
#'   of everyday vocabulary it gave nearly flat posteriors and dates pulled
#'   to the middle of the span.
#'
#'   Why this and not the topics' Beta densities: the mode of the mixture
#'   `sum_k theta_k f_k(t)` of the Beta densities, the estimate used
#'   before, is won by any topic narrow in time (a density of hundreds at
#'   one year), so a few percent of a document's tokens on such a spike
#'   dated it to the spike. Here each topic counts in proportion to its
#'   share of the document, and its weight at any time is bounded, so a
#'   topic with a few percent of a document moves the estimate little. The
#'   shares over time also keep what a Beta curve loses: a theme that comes
#'   back, and how much of each period's text it holds. On the bundled
#'   corpus with whole addresses held out this halves the dating error of
#'   the Beta mixture at the default `time_weight` (bench: DAT-04). The median is used because it is stable where the
#'   posterior has two modes; the central interval because it is defined
#'   for any shape.
#'
#'   `m` would be the document's length if its tokens' topics were
#'   independent given the date. They are not, so that would give far too
#'   narrow intervals; the calibration measures how much evidence a
#'   document of the corpus carries. It is made for the proportions of
#'   [predict()][predict.qm_model]'s default fold-in: proportions estimated
#'   otherwise (a single fold-in state, or the fitted proportions of the
#'   training documents, which have seen their time stamps) may need another
#'   `evidence`. The interval reflects the uncertainty of the date given the
#'   document's topic shares, not that of the fitted topics themselves.
#'
#'   With `group`, documents given as `newdata` are folded in as one
#'   document per group, all of its tokens together, so the date does not
#'   depend on how a text was cut into parts: on the bundled corpus an
#'   address dated from its paragraphs this way differs from the address
#'   dated whole by 0.5 years on average, the fold-in's own noise. Dating
#'   the paragraphs one by one and pooling them errs as little (4.4 against
#'   4.6 years) but lands 2.4 years from the whole-address date, because
#'   paragraphs folded in alone take other topics than the address does.
#'   For `proportions`, which hold no counts, a group's proportions are
#'   averaged with the documents' `lengths` as weights (all equal without
#'   them) and the group's evidence is that
#'   of its total length; multiplying the documents' posteriors instead
#'   counted the evidence once per document and gave intervals that held
#'   fewer than half of the true dates (bench: DAT-02).
#'
#'   For a fit of several chains ([qm_chains]) every chain dates the
#'   documents (new documents are folded in under each) and the posterior
#'   is the equal mixture of the chains' posteriors: where the chains'
#'   topics place a document at different times, the interval spans them.
#'
#'   A document (or group) more than four times longer than the longest
#'   unit the calibration dated gets its evidence by extrapolation, and its
#'   interval may hold its date less often than it says: a warning of
#'   class `quillmere_dating_extrapolated` names them. It comes typically
#'   from a model fitted on parts of texts without `group` (see
#'   [qm_fit()]) whose parts share no time stamps.
#'
#'   The documents are processed in blocks, so the memory used does not
#'   grow with the number of documents beyond the result itself.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' train <- which(keep)[c(TRUE, FALSE)]
#' test <- which(keep)[c(FALSE, TRUE)][1:5]
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[train, ], sotu_docs$year[train], k = 4,
#'               verbose = FALSE)
#' qm_predict_time(fit, sotu_dtm[test, ])
#' @export
qm_predict_time <- function(fit, newdata = NULL, proportions = NULL,
                            n_iter = 100, n_grid = 512, level = 0.9,
                            group = NULL, evidence = NULL,
                            burnin = n_iter %/% 2, thin = 1, chains = 4,
                            calibrated = TRUE, lengths = NULL,
                            covariates = NULL, threads = NULL, object) {
  take_renamed_args("qm_predict_time()", c(object = "fit"))
  check_model(fit, "fit")
  check_flag(calibrated, "calibrated")
  if (!calibrated) fit$dating <- NULL else fit <- calibrate_skipped(fit)
  check_number(n_grid, "n_grid", lower = 2, whole = TRUE, upper = 4096)
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be less than 1.")
  if (!is.null(evidence)) check_number(evidence, "evidence", lower = 0)
  if (!is.null(newdata) && !is.null(proportions)) {
    qm_abort("Give either `newdata` or `proportions`, not both.")
  }
  lengths_given <- lengths
  if (!is.null(lengths) && is.null(proportions)) {
    qm_abort(paste0("`lengths` goes with `proportions`: documents given as ",
                    "`newdata` (or the training documents) have their own."))
  }
  # A fit of several chains dates by each of its chains.
  models <- if (inherits(fit, "qm_chains")) aligned_chain_set(fit) else
    list(fit)
  if (!is.null(newdata)) {
    estimator <- foldin_mean(n_iter, burnin, thin, chains, threads)
    counts <- align_counts(fit, newdata)
    # The covariates are read once; each chain forms its own alpha_dk.
    doc_alpha <- new_doc_alpha(fit, newdata, covariates, nrow(counts),
                               "covariates")
    g <- NULL
    if (!is.null(group)) {
      # A group is folded in as one document: all of its text.
      check_group(group, nrow(counts))
      g <- group_factor(group)
      counts <- Matrix::fac2sparse(g) %*% counts
      rownames(counts) <- levels(g)
      group <- NULL
    }
    lengths <- Matrix::rowSums(counts)
    proportions <- lapply(models, function(m) {
      fold_in(m, counts, rep(NA_real_, nrow(counts)), estimator,
              group_alpha(m, doc_alpha, g))
    })
  } else if (is.null(proportions)) {
    proportions <- lapply(models, `[[`, "theta")
    lengths <- fit$doc_lengths
  } else {
    proportions <- check_proportions(proportions, fit$k,
                                     topics = colnames(fit$theta),
                                     labels = model_labels(fit))
    if (!is.null(group)) check_group(group, nrow(proportions))
    lengths <- check_lengths(lengths, nrow(proportions), fit,
                             warn = is.null(evidence))
    proportions <- rep(list(proportions), length(models))
  }
  docs <- rownames(proportions[[1]])
  if (is.null(docs)) docs <- document_names(proportions[[1]])
  n_docs <- nrow(proportions[[1]])
  if (!is.null(group)) check_group(group, n_docs)
  if (!is.null(group)) {
    merged <- lapply(proportions, merge_groups, lengths, group)
    proportions <- lapply(merged, `[[`, "proportions")
    lengths <- merged[[1]]$lengths
    docs <- rownames(proportions[[1]])
  }
  # A word read-out needs the documents' words: new documents only (the
  # training documents' own words have been fitted on).
  words <- if (!is.null(newdata)) counts
  if (is.null(evidence) && (!is.null(newdata) || !is.null(lengths_given))) {
    warn_beyond_calibration(models[[1]], lengths)
  }
  m <- lapply(models, dating_evidence, lengths, nrow(proportions[[1]]),
              evidence, !is.null(words))
  post <- date_documents(models, proportions, m, as.integer(n_grid), level,
                         counts = words, lengths = lengths,
                         recalibrated = is.null(evidence))
  scale <- fit$time_scale
  ids <- docs
  data.frame(document = ids,
             time = unit_to_time(scale, post$median),
             lower = unit_to_time(scale, post$lower),
             upper = unit_to_time(scale, post$upper),
             mean = unit_to_time(scale, post$mean),
             sd = post$sd / unit_jacobian(scale),
             stringsAsFactors = FALSE, row.names = NULL)
}

# Each new document's (or group's: the mean of its documents') alpha_dk
# under `model`'s coefficients; NULL where the documents have none.
group_alpha <- function(model, doc_alpha, g) {
  if (is.null(doc_alpha)) return(NULL)
  a <- covariate_alpha(attr(doc_alpha, "design"), model$covariates$lambda)
  if (is.null(g)) return(a)
  rowsum(a, g, reorder = TRUE) / as.vector(table(g))
}

# The lengths of documents given as proportions: how much evidence their
# shares carry, and so how wide their intervals are. Without them, the
# median training length, and a warning: for texts of other lengths the
# intervals are then not calibrated.
check_lengths <- function(lengths, n_docs, fit, warn = TRUE) {
  if (is.null(lengths)) {
    typical <- stats::median(fit$doc_lengths)
    if (warn && n_docs > 0) {
      warning(warningCondition(sprintf(paste0(
        "`proportions` without `lengths`: the documents are dated as if ",
        "each had the median training length (%s tokens), and their ",
        "intervals hold their dates at the rate they say only if they do. ",
        "Give `lengths` (tokens per document, as rowSums() of the counts ",
        "folded in), or date the documents themselves with `newdata`."),
        format(typical, big.mark = ",")),
        class = "quillmere_dating_lengths_assumed", call = entry_call()))
    }
    return(rep(as.double(typical), n_docs))
  }
  if (!is.numeric(lengths) || length(lengths) != n_docs || anyNA(lengths) ||
      any(!is.finite(lengths)) || any(lengths < 0)) {
    qm_abort(sprintf(paste0(
      "`lengths` must be %d non-negative numbers of tokens, one per row of ",
      "`proportions`."), n_docs))
  }
  as.double(lengths)
}

# How many tokens' worth of evidence a document of n_d tokens carries: by
# the model's calibration (see ?qm_calibrate_dating), or for a model without
# one the fixed rule of earlier versions, (n_d / 5)^(1/4). Tokens are far
# from independent given the time, so the evidence grows much more slowly
# than the length. A calibration with a word read-out has an evidence of
# its own for documents dated without their words.
dating_evidence <- function(object, lengths, n_docs, evidence,
                            words = FALSE) {
  if (!is.null(evidence)) return(rep(as.double(evidence), n_docs))
  cal <- dating_settings(object)
  n <- pmax(as.double(lengths), 1)
  if (is.null(cal$evidence)) return((n / 5)^(1 / 4))
  alone <- !words && !is.null(cal$words)
  a <- if (alone) cal$words$evidence_alone else cal$evidence
  # Calibrations of earlier versions kept no growth of their own for it.
  growth <- if (alone && !is.null(cal$words$growth_alone)) {
    cal$words$growth_alone
  } else {
    cal$growth
  }
  a * (n / cal$length_ref)^growth
}

# The model's dating settings: its calibration, or the fixed ones.
dating_settings <- function(object) {
  if (inherits(object$dating, "qm_dating")) object$dating else dating_legacy
}

# Each topic's share of the training text over time, on the cells of the
# span, smoothed with a Gaussian kernel: log of the floored shares, topics x
# cells.
dating_profile <- function(object, n_grid) {
  cal <- dating_settings(object)
  prof <- dating_counts(object, n_grid, cal$bandwidth, cal$weighting)
  list(centre = prof$centre, width = prof$width,
       log_h = log_shares(prof$smooth, cal$floor))
}

# Posterior summaries on (0, 1) for the rows of `proportions`, computed in
# blocks of documents so that only one block's posterior grid is held at a
# time.
#
# With several chains (`objects` and `proportions` lists, one element per
# chain, and `evidence` one vector per chain or one for all) the posterior
# is the equal mixture of the chains' posteriors. `counts` (documents x
# terms, with their `lengths`), where given, feed a word read-out;
# `recalibrated` applies the calibration's recalibration of the intervals.
date_documents <- function(objects, proportions, evidence, n_grid, level,
                           block = 2048L, counts = NULL, lengths = NULL,
                           recalibrated = TRUE) {
  if (inherits(objects, "qm_model")) {
    objects <- list(objects)
    proportions <- list(proportions)
  }
  if (!is.list(evidence)) evidence <- rep(list(evidence), length(objects))
  grids <- lapply(objects, dating_profile, n_grid)
  grid <- grids[[1]]
  # The recalibration of the intervals belongs to the calibrated
  # posterior: not to one without the words it was learned with, nor to a
  # given `evidence`. With several chains, every chain's map or none.
  maps <- NULL
  if (recalibrated) {
    maps <- lapply(objects, function(m) {
      cal <- dating_settings(m)
      if (is.null(cal$words) || !is.null(counts)) cal$recalibration else
        cal$words$recalibration_alone
    })
    if (any(vapply(maps, is.null, TRUE))) maps <- NULL
  }
  if (is.null(lengths)) lengths <- rep(1, nrow(proportions[[1]]))
  words <- lapply(objects, function(m) {
    if (!is.null(counts) && !is.null(dating_settings(m)$words)) {
      word_dating(m, n_grid)
    }
  })
  n <- nrow(proportions[[1]])
  out <- list(median = numeric(n), lower = numeric(n), upper = numeric(n),
              mean = numeric(n), sd = numeric(n))
  starts <- if (n > 0) seq(1, n, by = block) else integer()
  for (start in starts) {
    rows <- start:min(n, start + block - 1)
    p <- 0
    for (i in seq_along(objects)) {
      pr <- proportions[[i]][rows, , drop = FALSE]
      lp <- (pr * evidence[[i]][rows]) %*% grids[[i]]$log_h
      cal <- dating_settings(objects[[i]])
      if (!is.null(cal$readout)) {
        r <- readout_time(cal$readout, pr, objects[[i]]$time_scale$margin)
        lp <- lp + cal$readout$weight * stats::dnorm(
          outer(r, grids[[i]]$centre, "-") / cal$readout$sd, log = TRUE)
      }
      long <- if (recalibrated) long_factors(cal, lengths[rows])
      if (!is.null(long)) lp <- lp * long$topics
      if (!is.null(words[[i]])) {
        wl <- word_log_lik(words[[i]], cal, counts[rows, , drop = FALSE],
                           lengths[rows])
        if (!is.null(long)) wl <- wl * long$words
        lp <- lp + wl
      }
      # A document without tokens has nothing to be dated by: the flat
      # prior, not the date its proportions (the prior's) point to with
      # the evidence of a document of one token.
      lp[lengths[rows] <= 0, ] <- 0
      p <- p + cell_probabilities(lp)
    }
    s <- posterior_summary(p / length(objects), grid$centre, grid$width,
                           level, maps, lengths[rows])
    for (nm in names(out)) out[[nm]][rows] <- s[[nm]]
  }
  out
}

# The scales of the topics' and the words' parts of the log posterior of
# documents longer than the longest unit the calibration scored, learned
# on texts joined from documents that share a stamp (see stamp_units() and
# long_growth()); NULL without them.
long_factors <- function(cal, lengths) {
  long <- cal$long
  if (is.null(long)) return(NULL)
  step <- log(pmax(as.double(lengths), long$from) / long$from)
  list(topics = exp(long$growth * step),
       words = exp(if (is.null(long$word_growth)) 0 else
         long$word_growth * step))
}

# A warning when documents are far longer than any unit the calibration
# dated: their evidence is extrapolated, and their intervals may hold their
# dates less often than they say.
warn_beyond_calibration <- function(fit, lengths) {
  longest <- dating_settings(fit)$longest
  if (is.null(longest) || length(lengths) == 0) return(invisible())
  beyond <- lengths > 4 * longest
  if (!any(beyond)) return(invisible())
  warning(warningCondition(sprintf(paste0(
    "%d of %d documents are longer than 4 times the longest unit the ",
    "dating was calibrated on (%s tokens; these have up to %s): their ",
    "intervals may be too narrow. If the training documents are parts of ",
    "longer texts, give `group` to qm_fit() or qm_calibrate_dating()."),
    sum(beyond), length(lengths), format(round(longest), big.mark = ","),
    format(round(max(lengths[beyond])), big.mark = ",")),
    class = "quillmere_dating_extrapolated", call = entry_call()))
  invisible()
}

# Documents known to share a time stamp, merged into one document each:
# proportions averaged with the documents' lengths as weights (equal
# weights for a group of empty documents), lengths added.
merge_groups <- function(proportions, lengths, group) {
  g <- group_factor(group)
  w <- pmax(as.double(lengths), 0)
  w_sum <- as.vector(rowsum(w, g, reorder = TRUE))
  empty <- w_sum == 0
  if (any(empty)) {
    w[as.integer(g) %in% which(empty)] <- 1
    w_sum <- as.vector(rowsum(w, g, reorder = TRUE))
  }
  p <- rowsum(proportions * w, g, reorder = TRUE) / w_sum
  rownames(p) <- levels(g)
  list(proportions = p,
       lengths = as.vector(rowsum(as.double(lengths), g, reorder = TRUE)))
}

# Rows of log cell masses (up to a constant) as probabilities.
cell_probabilities <- function(lp) {
  n <- nrow(lp)
  top <- lp[cbind(seq_len(n), max.col(lp, ties.method = "first"))]
  p <- exp(lp - top)
  p / rowSums(p)
}

# Median, central interval, mean and sd of posteriors given as rows of cell
# probabilities on equal cells with the given centres; `maps`, the chains'
# recalibrations (NULL for none), read at the documents' `lengths`.
posterior_summary <- function(p, centre, width, level, maps = NULL,
                              lengths = rep(1, nrow(p))) {
  n <- nrow(p)
  cum <- p
  for (j in seq_len(ncol(p))[-1]) cum[, j] <- cum[, j - 1] + p[, j]
  q <- function(prob) {
    j <- pmin(rowSums(cum < prob) + 1L, ncol(p))
    idx <- cbind(seq_len(n), j)
    before <- cum[idx] - p[idx]
    frac <- pmin(pmax((prob - before) / pmax(p[idx], 1e-300), 0), 1)
    centre[j] - width / 2 + frac * width
  }
  tail <- (1 - level) / 2
  at <- c(0.5, tail, 1 - tail)
  # Chains' maps are averaged where they are read, at each document's
  # length: chains may have maps of other lengths, or one more (for long
  # texts), as their calibrations drew other units.
  # Maps with bands read them where the uncalibrated median falls.
  position <- if (!is.null(maps)) q(rep(0.5, n))
  probs <- if (is.null(maps)) recalibrate(at, NULL, lengths) else
    Reduce(`+`, lapply(maps, recalibrate, prob = at, lengths = lengths,
                       position = position)) / length(maps)
  mean <- as.vector(p %*% centre)
  # Within-cell spread of a uniform cell added to the spread of the centres.
  var <- as.vector(p %*% centre^2) - mean^2 + width^2 / 12
  list(median = q(probs[, 1]), lower = q(probs[, 2]), upper = q(probs[, 3]),
       mean = mean,
       sd = sqrt(pmax(var, 0)))
}
