# Printing and plotting the result of qm_search().

#' @export
print.qm_search <- function(x, digits = 3, ...) {
  cat(sprintf("quillmere search: %d fits, %d held-out documents\n", nrow(x),
              length(attr(x, "holdout"))))
  print(format(as.data.frame(x), digits = digits), row.names = FALSE)
  invisible(x)
}

# The measures a search is plotted by, with their panel titles.
search_metrics <- c(perplexity = "held-out perplexity",
                    coherence = "mean coherence (UMass)",
                    exclusivity = "mean exclusivity",
                    dating_error = "held-out dating error",
                    stability = "stability across seeds")

#' Plot a search over k
#'
#' One panel per measure against the number of topics: a line per time
#' weight through the means over seeds, and a point per seed.
#'
#' @param x,object A result of [qm_search()].
#' @param metrics Which columns to show.
#' @param ... Passed to [graphics::plot()] (base) or unused (ggplot2).
#' @return `plot()` returns `x` invisibly; `autoplot()` a ggplot object.
#' @examples
#' \donttest{
#' keep <- sotu_docs$year >= 1900 & sotu_docs$year < 1920
#' s <- qm_search(sotu_dtm[keep, ], sotu_docs$year[keep], k = c(3, 6),
#'                seeds = 1:2, groups = sotu_docs$address[keep],
#'                holdout = 0.2, n_iter = 20)
#' plot(s)
#' }
#' @export
plot.qm_search <- function(x, metrics = names(search_metrics), ...) {
  metrics <- check_metrics(metrics, x)
  weights <- sort(unique(x$time_weight))
  cols <- grDevices::hcl.colors(max(2, length(weights)), "Dark 3")
  old <- graphics::par(mfrow = grDevices::n2mfrow(length(metrics)),
                       mar = c(4, 4, 2, 1))
  on.exit(graphics::par(old))
  for (m in metrics) {
    graphics::plot(x$k, x[[m]], type = "n", xlab = "number of topics k",
                   ylab = "", main = search_metrics[[m]], ...)
    for (i in seq_along(weights)) {
      rows <- x$time_weight == weights[i]
      graphics::points(x$k[rows], x[[m]][rows], col = cols[i], pch = 16,
                       cex = 0.7)
      means <- tapply(x[[m]][rows], x$k[rows], mean)
      graphics::lines(as.numeric(names(means)), means, col = cols[i], lwd = 2)
    }
  }
  if (length(weights) > 1) {
    graphics::legend("topright", legend = paste("time_weight", weights),
                     col = cols[seq_along(weights)], lwd = 2, bty = "n",
                     cex = 0.8)
  }
  invisible(x)
}

#' @rdname plot.qm_search
#' @exportS3Method ggplot2::autoplot
autoplot.qm_search <- function(object, metrics = names(search_metrics), ...) {
  need_ggplot2()
  # Column names that aes() finds in the data.
  k <- value <- time_weight <- NULL
  metrics <- check_metrics(metrics, object)
  long <- do.call(rbind, lapply(metrics, function(m) {
    data.frame(k = object$k, time_weight = factor(object$time_weight),
               seed = object$seed, metric = search_metrics[[m]],
               value = object[[m]], stringsAsFactors = FALSE)
  }))
  long$metric <- factor(long$metric, levels = unname(search_metrics[metrics]))
  means <- stats::aggregate(value ~ k + time_weight + metric, data = long,
                            FUN = mean)
  ggplot2::ggplot(long, ggplot2::aes(k, value, colour = time_weight)) +
    ggplot2::geom_point(alpha = 0.6) +
    ggplot2::geom_line(data = means) +
    ggplot2::facet_wrap(~metric, scales = "free_y") +
    ggplot2::labs(x = "number of topics k", y = NULL, colour = "time weight")
}

check_metrics <- function(metrics, x) {
  if (!is.character(metrics) || length(metrics) == 0 ||
      !all(metrics %in% names(search_metrics))) {
    qm_abort(sprintf("`metrics` must be some of %s.",
                     paste0("\"", names(search_metrics), "\"",
                            collapse = ", ")))
  }
  keep <- vapply(metrics, function(m) any(is.finite(x[[m]])), logical(1))
  if (!any(keep)) qm_abort("None of `metrics` has a value to plot.")
  metrics[keep]
}

