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
#'   the same value (paragraphs of one speech) are one unit with one time
#'   stamp, held out and dated together; groups whose documents carry
#'   different stamps are refused. By default the `group` the model was
#'   fitted with (see [qm_fit()]), or each document its own unit; give
#'   `NULL` to hold out single documents of a model fitted with `group`.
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
#'   `NULL` where there are none), `regression` (on a corpus of at most
#'   1,000 units: the held-out mean absolute error `mae_dating` of the
#'   dating and `mae` of a ridge regression on the units' words, as shares
#'   of the span, over the same `units`, and whether the regression is
#'   `better`, when `print()` says that the corpus is too small to date
#'   better; `NULL` for larger corpora), and `group`. Two fits of the
#'   same chain carry [identical()] calibrations. A corpus of fewer than
#'   10 units with tokens is refused with an error (a fit leaves such a
#'   model uncalibrated, with a warning of class
#'   `"quillmere_dating_uncalibrated"`, as it does when the calibration
#'   fails, for example for want of memory: the fitted chain is kept).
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
#'   Dates are pulled towards the middle of the span, so one map leaves
#'   intervals too narrow for texts near its ends and too wide in the
#'   middle. With 80 units or more the map is refined by where in the span
#'   the estimate falls: the units are cut into up to five bands of equal
#'   size by their median before the map, and each band's PITs after it
#'   give a map of their own (shrunk towards none by 20 units' worth),
#'   read between the bands' centres; the outer tails are widened to hold
#'   units weighted so that every fifth of the span counts the same, and
#'   the tail towards the nearer end of the span is stretched until the
#'   90% intervals of the units in the first and in the last fifth hold
#'   0.9 of them, as long as all together hold at most 0.95. Texts of
#'   more than four times the units' length (nine in ten) do not take the
#'   bands (bench: DAT-16).
#'
#'   On a corpus of at most 1,000 units (documents, or documents joined by
#'   `group`), the dating of the units is held against a ridge regression
#'   of the time on tf-idf of the units' words, fitted fold by fold on the
#'   corpus without the fold's units (the penalty by leave-one-out error);
#'   where the regression errs less, `print()` says that the corpus is too
#'   small to date better than it.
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
#'   cover at about their nominal rate (bench: DAT-07, a row of the
#'   benchmark register bench/CLAIMS.md in the package's source).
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
#'   a few thousand tokens (bench: DAT-07).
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
  check_model(fit, "fit")
  if (inherits(fit, "qm_chains")) {
    # qm_predict_time() dates a consensus by each chain's own calibration.
    qm_abort(sprintf(paste0(
      "`fit` is the consensus of %d chains, which dates by each chain's own ",
      "calibration; calibrate every chain: `for (i in seq_along(fit$chains)) ",
      "fit$chains[[i]] <- qm_calibrate_dating(fit$chains[[i]])`."),
      length(fit$chains)))
  }
  check_chain(fit, "fit")
  # The fit's own group, unless another (or none) is asked for.
  fitted_group <- fit_group(fit)
  if (missing(group)) {
    group <- fitted_group
  } else if (is.null(group) && !is.null(fitted_group)) {
    message(paste0("The fit's calibration held out the documents joined by ",
                   "its `group`; this one holds out single documents."))
  }
  if (!is.null(group)) {
    check_group(group, length(fit$documents))
    check_group_stamps(group, fit$time)
  }
  check_flag(readout, "readout")
  check_count(max_units, "max_units", lower = 2)
  if (!is.null(max_tokens)) check_number(max_tokens, "max_tokens", lower = 1)
  # Asked for a calibration, a corpus too small for one is an error: set
  # to NULL, the model's calibration would be lost without a word.
  n_units <- calibration_unit_count(fit, group)
  if (n_units < 10) {
    qm_abort(sprintf(paste0(
      "The dating cannot be calibrated on %d unit%s with tokens%s; it needs ",
      "at least 10."), n_units,
      if (n_units == 1) "" else "s",
      if (is.null(group)) "" else " (documents joined by `group`)"))
  }
  fit$dating <- calibrate_dating(fit, group, max_units, max_tokens,
                                 readout = readout)
  fit$calibration_skipped <- NULL
  fit
}

# A fit with `calibrate = FALSE`: no calibration, and the group it would
# have held out kept for the one dating asks for (see calibrate_skipped());
# said once, by the call that fitted, continued or resumed the chain.
skip_calibration <- function(model, group) {
  model$calibration_skipped <- list(group = group)
  message(classed_message(paste0(
    "The dating calibration was skipped (`calibrate = FALSE`); ",
    "qm_predict_time() calibrates the model when first asked for a date, ",
    "and qm_calibrate_dating(fit) does it now."),
    class = "quillmere_calibration_skipped", call = entry_call()))
  model
}

# The calibration a model fitted with `calibrate = FALSE` would have ended
# with: the same function of the fitted chain, so the dates are those of a
# model calibrated at the end of its fit. A model calibrated (or refused
# for too few units) at the end of its fit is returned as it is.
calibrate_skipped <- function(fit) {
  if (is.null(fit$calibration_skipped) || inherits(fit, "qm_chains")) return(fit)
  group <- fit$calibration_skipped$group
  if (calibration_unit_count(fit, group) >= 10) {
    message(classed_message(paste0(
      "The model was fitted without its dating calibration; calibrating it ",
      "now. Store it with `fit <- qm_calibrate_dating(fit)` to avoid ",
      "repeating this at every call."),
      class = "quillmere_dating_calibrating", call = entry_call()))
  }
  fit$dating <- dating_of_fit(fit, group)
  fit$calibration_skipped <- NULL
  fit
}

# The calibration a fit ends with. A fit is not lost to a failure of this
# last step (memory, most often): the model comes back uncalibrated, and a
# warning says why, as it does when the corpus has too few units for one.
dating_of_fit <- function(model, group) {
  cal <- tryCatch(calibrate_dating(model, group), error = identity)
  if (inherits(cal, "error")) {
    warning(warningCondition(sprintf(paste0(
      "The dating calibration at the end of the fit failed (%s); the ",
      "fitted model is returned uncalibrated, and qm_predict_time() uses ",
      "the fixed rule. qm_calibrate_dating(fit%s) calibrates it again."),
      conditionMessage(cal), if (is.null(group)) "" else ", group = ..."),
      class = c("quillmere_dating_failed", "quillmere_dating_uncalibrated"),
      call = entry_call()))
    return(NULL)
  }
  if (is.null(cal)) {
    n <- calibration_unit_count(model, group)
    warning(warningCondition(sprintf(paste0(
      "The dating is not calibrated: the corpus has %d unit%s with tokens%s, ",
      "fewer than the 10 a calibration needs, so qm_predict_time() uses the ",
      "fixed rule of earlier versions and its intervals are not checked ",
      "against held-out units."), n, if (n == 1) "" else "s",
      if (is.null(group)) "" else " (documents joined by `group`)"),
      class = "quillmere_dating_uncalibrated", call = entry_call()))
  }
  cal
}

# How many units with tokens a calibration would hold out.
calibration_unit_count <- function(fit, group) {
  key <- if (is.null(group)) seq_along(fit$documents) else group
  length(unique(key[fit$doc_lengths > 0]))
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
  cal <- choose_dating(units, readout, words, long_words, check = function(m) {
    regression_check(object, units, m, group)
  })
  cal$group <- group
  cal
}

# A seed that is a function of the fitted chain's final state.
fit_stream_seed <- function(z) {
  n <- length(z)
  if (n == 0) return(1L)
  as.integer(sum(as.double(z) * ((seq_len(n) %% 7919) + 1)) %% 2147483647)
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
                       num(wo$evidence_alone) && wo$evidence_alone >= 0 &&
                       (is.null(wo$growth_alone) || num(wo$growth_alone)) &&
                       recalibration_ok(wo$recalibration_alone))) &&
    (is.null(lg) || (num(lg$from) && lg$from > 0 && num(lg$growth) &&
                       (is.null(lg$word_growth) || num(lg$word_growth)))) &&
    (is.null(cal$longest) || (num(cal$longest) && cal$longest > 0)) &&
    recalibration_ok(rc)
}

# Whether a recalibration's map (see pit_quantiles()) can be read; NULL is
# none.
recalibration_ok <- function(rc) {
  is.null(rc) || (is.matrix(rc$quantiles) && is.numeric(rc$quantiles) &&
                    nrow(rc$quantiles) == length(recalibration_probs) &&
                    ncol(rc$quantiles) %in% 1:2 &&
                    all(is.finite(rc$quantiles)) &&
                    all(rc$quantiles >= 0 & rc$quantiles <= 1) &&
                    !any(apply(rc$quantiles, 2, is.unsorted)) &&
                    is.numeric(rc$lengths) &&
                    length(rc$lengths) == ncol(rc$quantiles) &&
                    all(is.finite(rc$lengths) & rc$lengths > 0) &&
                    !anyDuplicated(rc$lengths) && bands_ok(rc$bands))
}

# Whether a recalibration's bands (see position_bands()) can be read; NULL
# is none.
bands_ok <- function(b) {
  is.null(b) || (is.matrix(b$quantiles) && is.numeric(b$quantiles) &&
                   nrow(b$quantiles) == length(recalibration_probs) &&
                   ncol(b$quantiles) >= 2 && all(is.finite(b$quantiles)) &&
                   all(b$quantiles >= 0 & b$quantiles <= 1) &&
                   !any(apply(b$quantiles, 2, is.unsorted)) &&
                   is.numeric(b$at) && length(b$at) == ncol(b$quantiles) &&
                   all(is.finite(b$at)) && !is.unsorted(b$at) &&
                   (is.null(b$stretch) || (is.numeric(b$stretch) &&
                                             length(b$stretch) == 2 &&
                                             all(is.finite(b$stretch)) &&
                                             all(b$stretch >= 0))) &&
                   (is.null(b$longest) || (is.numeric(b$longest) &&
                                             length(b$longest) == 1 &&
                                             is.finite(b$longest) &&
                                             b$longest > 0)))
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
                 "read-out weight %s; %s%s%s%s"),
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
          if (is.null(cal$recalibration)) "" else
            if (is.null(cal$recalibration$bands)) "; intervals recalibrated"
          else "; intervals recalibrated by position in the span",
          small_corpus_line(cal$regression))
}

# What print(fit) says of a corpus too small to date better than a ridge
# regression on its words (see regression_check()).
small_corpus_line <- function(reg) {
  if (!isTRUE(reg$better)) return("")
  sprintf(paste0("\ndating: the corpus is too small to date better than a ",
                 "ridge regression on its words: held-out error %s%% of ",
                 "the span against the regression's %s%% (%d units)"),
          format(signif(100 * reg$mae_dating, 2)),
          format(signif(100 * reg$mae, 2)), reg$units)
}
