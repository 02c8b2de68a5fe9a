#' How much of the text each topic holds over time
#'
#' Each topic's share of the corpus' tokens in bins of time, estimated from
#' the documents' topic counts, with an uncertainty interval. Unlike the
#' topics' Beta curves ([qm_time_density()]), which are each scaled to
#' their own total and can have only one peak, prevalence says how much of
#' a given period's text a topic holds, and shows a theme that comes back.
#'
#' @param fit A model fitted by [qm_fit()].
#' @param by The width of the bins. For numeric time stamps a positive
#'   number in their units (`10` for decades of years). For `Date` and
#'   `POSIXct` stamps either a number (of days, or of seconds) or a
#'   calendar unit as understood by [cut.Date()]: `"day"`, `"week"`,
#'   `"month"`, `"quarter"`, `"year"`, also with a multiple (`"2 months"`),
#'   and `"decade"` for `"10 years"`. By default a round width that cuts
#'   the corpus' span into about twenty bins (a calendar unit for dates).
#' @param level Probability of the intervals, between 0 and 1.
#' @param topics Topic numbers to include; all by default.
#' @param ... Unused.
#' @return A data frame (a tibble when the \pkg{tibble} package is
#'   installed) with one row per topic and non-empty bin, ordered by topic
#'   and time: `topic`, `time` (the centre of the part of the bin within the
#'   corpus' span, of the class of the time stamps), `prevalence` (the topic's share of the bin's tokens), `lower`
#'   and `upper` (the interval), `start` and `end` (the bin's limits,
#'   `start` included, `end` excluded), `documents` and `tokens` (how many
#'   of each the bin holds).
#'
#' @details The prevalence of topic k in a bin is the ratio
#'   `sum_d n_dk / sum_d n_d` over the bin's documents, with `n_dk` the
#'   number of the document's tokens assigned to the topic in the fitted
#'   chain's final state. Tokens of one document are not independent (a
#'   document is about a few topics), so the interval treats documents as
#'   the sampling units: the variance of the ratio is the usual one for a
#'   ratio estimator over clusters,
#'   `v = D / (D - 1) * sum_d (n_dk - p n_d)^2 / (sum_d n_d)^2` for a bin of
#'   `D` documents, and the interval is the Wilson score interval for a
#'   proportion `p` at the effective sample size `p (1 - p) / v` (at most
#'   the bin's tokens; the number of documents where `p` is 0 or 1). It
#'   stays within 0 and 1, is not degenerate for a topic absent from a bin,
#'   and is exact arithmetic: no random numbers are drawn, so the table is
#'   the same on every call. It describes sampling variation between
#'   documents, not the uncertainty of the topic assignments themselves
#'   (compare fits from several seeds for that).
#' @seealso [plot()][plot.qm_model] with `type = "prevalence"`.
#' @examples
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               n_iter = 30, verbose = FALSE)
#' head(qm_prevalence(fit, by = 5))
#' @export
qm_prevalence <- function(fit, by = NULL, level = 0.95, topics = NULL, ...) {
  check_model(fit, "fit")
  check_number(level, "level", lower = 0, strict = TRUE, upper = 1)
  if (level >= 1) qm_abort("`level` must be less than 1.")
  topics <- check_topics(topics, nrow(fit$psi))
  bins <- prevalence_bins(fit, by)
  n_d <- as.double(fit$doc_lengths)
  y <- t(fit$ndk[topics, , drop = FALSE])
  storage.mode(y) <- "double"
  keep <- n_d > 0
  bin <- bins$bin[keep]
  y <- y[keep, , drop = FALSE]
  n_d <- n_d[keep]
  used <- sort(unique(bin))
  sum_y <- rowsum(y, bin, reorder = TRUE)
  sum_y2 <- rowsum(y * y, bin, reorder = TRUE)
  sum_yn <- rowsum(y * n_d, bin, reorder = TRUE)
  sum_n <- as.vector(rowsum(n_d, bin, reorder = TRUE))
  sum_n2 <- as.vector(rowsum(n_d * n_d, bin, reorder = TRUE))
  docs <- as.vector(rowsum(rep(1, length(bin)), bin, reorder = TRUE))
  p <- sum_y / sum_n
  ss <- pmax(sum_y2 - 2 * p * sum_yn + p^2 * sum_n2, 0)
  v <- ifelse(docs > 1, docs / pmax(docs - 1, 1), Inf) * ss / sum_n^2
  n_eff <- p * (1 - p) / v
  n_eff[!is.finite(n_eff) | n_eff <= 0] <- rep(docs, ncol(p))[
    !is.finite(n_eff) | n_eff <= 0]
  n_eff <- pmin(n_eff, sum_n)
  ci <- wilson_interval(p, n_eff, level)
  n_bins <- length(used)
  scale <- fit$time_scale
  start <- bins$start[used]
  end <- bins$end[used]
  out <- data.frame(
    topic = rep(topics, each = n_bins),
    time = rep(number_to_time(scale, (pmax(start, scale$lo) +
                                        pmin(end, scale$hi)) / 2),
               length(topics)),
    prevalence = as.vector(p),
    lower = as.vector(ci$lower),
    upper = as.vector(ci$upper),
    start = rep(number_to_time(scale, start), length(topics)),
    end = rep(number_to_time(scale, end), length(topics)),
    documents = rep(as.integer(docs), length(topics)),
    tokens = rep(sum_n, length(topics))
  )
  as_table(out)
}

wilson_interval <- function(p, n, level) {
  z <- stats::qnorm(1 - (1 - level) / 2)
  z2n <- z^2 / n
  centre <- (p + z2n / 2) / (1 + z2n)
  half <- z / (1 + z2n) * sqrt(p * (1 - p) / n + z2n / (4 * n))
  lower <- pmax(centre - half, 0)
  upper <- pmin(centre + half, 1)
  # Exact at the ends, where rounding would leave a trace.
  lower[p == 0] <- 0
  upper[p == 1] <- 1
  list(lower = lower, upper = upper)
}

# A tibble where the tibble package is installed, else the data frame.
as_table <- function(df) {
  if (requireNamespace("tibble", quietly = TRUE)) tibble::as_tibble(df) else
    df
}

# Every document's bin (1, 2, ... from the start of the corpus) and the
# bins' limits as plain numbers in user units.
prevalence_bins <- function(fit, by) {
  scale <- fit$time_scale
  time <- fit$time
  u <- as.numeric(time)
  if (is.null(by)) by <- default_bin_width(scale)
  if (is.character(by)) {
    if (scale$type == "numeric" || length(by) != 1 || is.na(by)) {
      qm_abort(sprintf(paste0("`by` must be a positive number%s, not %s."),
                       if (scale$type == "numeric") "" else
                         " or a calendar unit such as \"year\"",
                       describe_value(by)))
    }
    unit <- by
    if (grepl("^([0-9]+ )?decades?$", by)) {
      n <- suppressWarnings(as.integer(sub(" .*", "", by)))
      unit <- paste(10 * (if (is.na(n)) 1 else n), "years")
    }
    f <- tryCatch(cut(time, breaks = unit),
                  error = function(e) {
                    qm_abort(sprintf(paste0("`by` must be a calendar unit ",
                                            "such as \"month\", \"year\" or ",
                                            "\"decade\", not \"%s\"."), by))
                  })
    starts <- if (scale$type == "Date") as.Date(levels(f)) else
      as.POSIXct(levels(f), tz = if (is.null(scale$tz)) "" else scale$tz)
    after <- seq(starts[length(starts)], by = unit, length.out = 2)[2]
    edges <- as.numeric(c(starts, after))
    return(list(bin = as.integer(f), start = edges[-length(edges)],
                end = edges[-1]))
  }
  check_number(by, "by", lower = 0, strict = TRUE)
  origin <- floor(scale$lo / by) * by
  n_bins <- floor((scale$hi - origin) / by) + 1
  start <- origin + (seq_len(n_bins) - 1) * by
  bin <- pmin(pmax(floor((u - origin) / by) + 1, 1), n_bins)
  list(bin = as.integer(bin), start = start, end = start + by)
}

# About twenty bins: a round number of units for numbers, a calendar unit
# for dates.
default_bin_width <- function(scale) {
  span <- scale$hi - scale$lo
  if (scale$type == "numeric") {
    return(diff(pretty(c(scale$lo, scale$hi), n = 20))[1])
  }
  days <- if (scale$type == "Date") span else span / 86400
  units <- c("10 years" = 3652.5, "5 years" = 1826, "2 years" = 730.5,
             year = 365.25, quarter = 91.3, month = 30.4, week = 7, day = 1)
  pick <- units[units <= days / 12]
  if (length(pick) > 0) return(names(pick)[1])
  if (scale$type == "Date") return(1)
  hours <- c(hour = 3600, min = 60, sec = 1)
  names(hours)[hours <= span / 12][1]
}

# The prevalence table, with each topic's label, for the plots: by default
# the nine topics with the largest share, in print order.
prevalence_for_plot <- function(x, by, level, topics, n_terms) {
  check_count(n_terms, "n_terms")
  tt <- qm_topic_time(x, n_terms)
  if (is.null(topics)) {
    topics <- order(-tt$share)[seq_len(min(9, nrow(tt)))]
  }
  topics <- check_topics(topics, nrow(tt))
  ordered <- topic_order(tt)
  topics <- ordered[ordered %in% topics]
  d <- as.data.frame(qm_prevalence(x, by = by, level = level,
                                   topics = topics))
  labels <- sprintf("%d: %s", tt$topic, tt$label)
  d$label <- factor(labels[d$topic], levels = labels[topics])
  d
}

plot_prevalence <- function(x, by = NULL, level = 0.95, topics = NULL,
                            n_terms = 3, col = "steelblue",
                            main = "Share of the text over time",
                            xlab = NULL, ylab = "share of tokens (%)",
                            xlim = NULL, ...) {
  scale <- x$time_scale
  window <- check_xlim(xlim, scale)
  d <- prevalence_for_plot(x, by, level, topics, n_terms)
  panels <- levels(d$label)
  old <- graphics::par(no.readonly = TRUE)
  on.exit(graphics::par(old), add = TRUE)
  has_main <- !is.null(main) && length(main) > 0 && any(nzchar(main))
  graphics::par(mfrow = grDevices::n2mfrow(length(panels)),
                mar = c(2.5, 3, 1.8, 0.5), oma = c(if (is.null(xlab)) 0 else 1.5,
                                                   1.5, if (has_main) 2 else 0,
                                                   0),
                mgp = c(2, 0.6, 0))
  band <- grDevices::adjustcolor(col, alpha.f = 0.3)
  for (p in panels) {
    s <- d[d$label == p, ]
    t <- as.numeric(s$time)
    graphics::plot.new()
    graphics::plot.window(xlim = window, ylim = c(0, 100 * max(s$upper)),
                          ...)
    graphics::polygon(c(t, rev(t)), 100 * c(s$lower, rev(s$upper)),
                      col = band, border = NA)
    graphics::lines(t, 100 * s$prevalence, col = col, lwd = 1.5)
    grid <- seq(window[1], window[2], length.out = 2)
    time_axis(scale, grid, side = 1)
    graphics::axis(2, las = 1, cex.axis = 0.8)
    graphics::box(col = "grey60")
    graphics::title(main = p, cex.main = 0.85, font.main = 1, line = 0.5)
  }
  if (has_main) graphics::mtext(main, side = 3, outer = TRUE, line = 0.5,
                                font = 2)
  if (!is.null(ylab)) graphics::mtext(ylab, side = 2, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  if (!is.null(xlab)) graphics::mtext(xlab, side = 1, outer = TRUE,
                                      line = 0.3, cex = 0.8)
  invisible(x)
}
