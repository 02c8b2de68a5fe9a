#' How topics go together in documents
#'
#' Which topics tend to share documents, as stm's `topicCorr()` offers:
#' `"simple"` correlates the documents' topic proportions and links two
#' topics whose correlation, beyond what the proportions' unit sum gives,
#' exceeds `cutoff`; `"partial"` estimates a
#' graph of partial correlations, each pair's association once the other
#' topics are accounted for, so that two topics linked only through a
#' third are not linked.
#'
#' @section The proportions and their constraint:
#'   The proportions are each document's posterior mean, `theta` (for
#'   several chains the consensus', the mean of the chains matched to its
#'   topics): single draws of the topic assignments add sampling noise to
#'   every correlation and pull it towards 0. A document's proportions sum
#'   to 1, and that alone makes correlations negative: a composition whose
#'   parts have no association at all (a Dirichlet, "neutral" in Connor and
#'   Mosimann's sense) has the correlations `-sqrt(m_i m_j / ((1 - m_i)
#'   (1 - m_j)))`, which depend only on the topics' mean shares `m` (-1/3
#'   for four equal topics, -0.02 for fifty). `qm_topic_cor()` takes them
#'   out: `cor` is each pair's correlation minus this baseline (kept in
#'   `baseline`, the correlations themselves in `raw`), so that 0 means no
#'   association, and pairs whose excess is above `cutoff` are linked.
#'   stm links raw correlations above 0.01, which with few topics finds
#'   none however strongly two topics go together.
#'
#'   `"partial"` turns the excess correlations (made positive definite by
#'   clipping their eigenvalues) into partial correlations: by the
#'   graphical lasso (the \pkg{glasso} package; penalty chosen by the
#'   extended BIC with gamma 0.5 over 20 values, so pairs it drops have
#'   exactly 0) or, without glasso, by inverting the matrix shrunk towards
#'   the identity with the Schaefer-Strimmer intensity (`lambda`).
#'
#'   The default `cutoff` is the correlation that is significant at 5 %
#'   family-wise over the `k (k - 1) / 2` pairs (Bonferroni, on Fisher's
#'   z scale with the documents as observations), so that a link is not a
#'   chance of many pairs.
#'
#' @param fit A model fitted by [qm_fit()], or the consensus of several
#'   chains ([qm_chains]).
#' @param method `"simple"` or `"partial"`.
#' @param cutoff Excess (or partial) correlations above it are links; by
#'   default the 5 % family-wise significance threshold described above.
#' @param estimator For `"partial"`: `"auto"` (the graphical lasso when
#'   glasso is installed, else shrinkage), `"glasso"` or `"shrinkage"`.
#' @return An object of class `qm_topic_cor`: `cor` (the topics' excess
#'   correlations, partial ones for `"partial"`; 1 on the diagonal), `raw`
#'   and `baseline` (above), `linked` (logical matrix),
#'   `method`, `estimator`, `cutoff`, `labels` and, for the lasso, `lambda`.
#'   `tidy()` and `as.data.frame()` give one row per pair of topics
#'   (`topic1`, `topic2`, `label1`, `label2`, `cor`, `raw`, `linked`); `plot()` draws
#'   the links as a network (or `type = "heatmap"` the matrix) and
#'   `autoplot()` the matrix as a ggplot2 heat map.
#' @references Connor, R. J. and Mosimann, J. E. (1969). Concepts of
#'   independence for proportions with a generalization of the Dirichlet
#'   distribution. *JASA* 64, 194-206.
#'
#'   Schaefer, J. and Strimmer, K. (2005). A shrinkage approach to
#'   large-scale covariance matrix estimation and implications for
#'   functional genomics. *Statistical Applications in Genetics and
#'   Molecular Biology* 4, 32.
#'
#'   Foygel, R. and Drton, M. (2010). Extended Bayesian information criteria
#'   for Gaussian graphical models. *NIPS 23*.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 6,
#'               verbose = FALSE)
#' tc <- qm_topic_cor(fit)
#' tc
#' plot(tc)
#' head(as.data.frame(qm_topic_cor(fit, "partial", estimator = "shrinkage")))
#' @export
qm_topic_cor <- function(fit, method = "simple", cutoff = NULL,
                         estimator = "auto") {
  check_model(fit, "fit")
  method <- check_choice(method, c("simple", "partial"), "method")
  estimator <- check_choice(estimator, c("auto", "glasso", "shrinkage"),
                            "estimator")
  if (!is.null(cutoff)) check_number(cutoff, "cutoff", lower = -1, upper = 1)
  k <- fit$k
  if (k < 3) {
    qm_abort(sprintf(paste0("`fit` has %d topics; topic correlations need ",
                            "at least 3 (with 2, the proportions' sum fixes ",
                            "one by the other)."), k))
  }
  theta <- unclass(fit$theta)
  if (nrow(theta) <= k) {
    qm_abort(sprintf(paste0("`fit` has %d documents for %d topics; ",
                            "correlations need more documents than topics."),
                     nrow(theta), k))
  }
  n <- nrow(theta)
  raw <- stats::cor(theta)
  baseline <- dirichlet_cor(colMeans(theta))
  # What the unit sum alone gives is taken out, so that 0 is no association.
  excess <- raw - baseline
  diag(excess) <- 0
  lambda <- NULL
  if (method == "simple") {
    r <- excess
    df <- n - 3
    estimator <- "pearson"
  } else {
    if (estimator == "auto") {
      estimator <- if (has_package("glasso")) "glasso" else "shrinkage"
    }
    if (estimator == "glasso") {
      need_package("glasso", "qm_topic_cor(estimator = \"glasso\")",
                   "estimator = \"shrinkage\"")
    }
    adjusted <- nearest_correlation(excess + diag(k))
    est <- if (estimator == "glasso") glasso_partial(adjusted, n) else
      shrunk_partial(adjusted, theta)
    r <- est$partial
    diag(r) <- 0
    df <- n - k - 1
    lambda <- est$lambda
  }
  if (is.null(cutoff)) {
    # Bonferroni over the pairs, on Fisher's z scale: 5 % family-wise.
    z <- stats::qnorm(1 - 0.05 / (k * (k - 1)))
    cutoff <- tanh(z / sqrt(max(df, 1)))
  }
  dimnames(r) <- dimnames(raw) <- list(topic_names(k), topic_names(k))
  diag(r) <- 1
  linked <- r > cutoff
  diag(linked) <- FALSE
  structure(list(cor = r, linked = linked, raw = raw, baseline = baseline,
                 method = method,
                 estimator = estimator, cutoff = cutoff, lambda = lambda,
                 labels = unname(topic_labels(fit, 3))),
            class = "qm_topic_cor")
}

partial_from_precision <- function(p) {
  d <- sqrt(diag(p))
  out <- -p / outer(d, d)
  diag(out) <- 1
  out
}

# The correlations of a Dirichlet with means `m`, which depend on the means
# alone: -sqrt(m_i m_j / ((1 - m_i) (1 - m_j))). A composition without any
# association between its parts (Connor and Mosimann's neutrality) has
# them, so they are the share of every correlation the unit sum makes.
dirichlet_cor <- function(m) {
  odds <- sqrt(m / (1 - m))
  out <- -outer(odds, odds)
  diag(out) <- 1
  out
}

# The nearest positive definite correlation matrix, by clipping the
# eigenvalues: the excess correlations need not be one.
nearest_correlation <- function(r, floor = 1e-6) {
  e <- eigen(r, symmetric = TRUE)
  if (min(e$values) > floor) return(r)
  v <- pmax(e$values, floor)
  out <- e$vectors %*% (v * t(e$vectors))
  d <- sqrt(diag(out))
  out <- out / outer(d, d)
  dimnames(out) <- dimnames(r)
  out
}

# The correlation shrunk to the identity by the Schaefer-Strimmer (2005)
# intensity (the sum of the correlations' estimated variances over their
# sum of squares, clipped to [0, 1]) and inverted.
shrunk_partial <- function(r, theta) {
  n <- nrow(theta)
  z <- scale(theta)
  off <- which(upper.tri(r))
  var_r <- vapply(off, function(idx) {
    i <- (idx - 1) %% ncol(r) + 1
    j <- (idx - 1) %/% ncol(r) + 1
    w <- z[, i] * z[, j]
    n / (n - 1)^3 * sum((w - mean(w))^2)
  }, numeric(1))
  lambda <- min(1, max(0, sum(var_r) / sum(r[off]^2)))
  s <- (1 - lambda) * r
  diag(s) <- 1
  list(partial = partial_from_precision(solve(s)), lambda = lambda)
}

# The graphical lasso on the correlation matrix, its penalty the one of a
# log-spaced path with the smallest extended BIC (gamma 0.5).
glasso_partial <- function(s, n) {
  k <- ncol(s)
  top <- max(abs(s[upper.tri(s)]))
  path <- exp(seq(log(top), log(top / 100), length.out = 20))
  best <- NULL
  for (rho in path) {
    g <- glasso::glasso(s, rho = rho, penalize.diagonal = FALSE)
    edges <- sum(abs(g$wi[upper.tri(g$wi)]) > 1e-8)
    loglik <- n / 2 * (determinant(g$wi)$modulus - sum(diag(s %*% g$wi)))
    ebic <- -2 * loglik + edges * log(n) + 4 * 0.5 * edges * log(k)
    if (is.null(best) || ebic < best$ebic) {
      best <- list(ebic = ebic, wi = g$wi, rho = rho)
    }
  }
  wi <- (best$wi + t(best$wi)) / 2
  out <- partial_from_precision(wi)
  out[abs(wi) <= 1e-8] <- 0
  diag(out) <- 1
  list(partial = out, lambda = best$rho)
}

topic_cor_table <- function(x) {
  k <- nrow(x$cor)
  pairs <- which(upper.tri(x$cor), arr.ind = TRUE)
  pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
  data.frame(topic1 = pairs[, 1], topic2 = pairs[, 2],
             label1 = x$labels[pairs[, 1]], label2 = x$labels[pairs[, 2]],
             cor = x$cor[pairs], raw = x$raw[pairs],
             linked = x$linked[pairs],
             stringsAsFactors = FALSE)
}

#' @rdname qm_topic_cor
#' @param x A `qm_topic_cor` object.
#' @param ... Unused.
#' @exportS3Method generics::tidy
tidy.qm_topic_cor <- function(x, ...) {
  check_dots_unused(list(...))
  as_tidy_table(topic_cor_table(x))
}

#' @rdname qm_topic_cor
#' @param row.names,optional Unused, for the generic.
#' @export
as.data.frame.qm_topic_cor <- function(x, row.names = NULL, optional = FALSE,
                                       ...) {
  topic_cor_table(x)
}

#' @export
print.qm_topic_cor <- function(x, n = 10, ...) {
  k <- nrow(x$cor)
  what <- if (x$method == "simple") {
    "Correlations of topic proportions beyond the unit sum's"
  } else {
    sprintf("Partial correlations of topic proportions (%s)", x$estimator)
  }
  tab <- topic_cor_table(x)
  cat(sprintf("%s, %d topics: %d of %d pairs linked (above %s).\n", what, k,
              sum(tab$linked), nrow(tab), format(x$cutoff, digits = 3)))
  tab <- tab[tab$linked, , drop = FALSE]
  tab <- utils::head(tab[order(-tab$cor), , drop = FALSE], n)
  if (nrow(tab) > 0) {
    print(format(tab[c("topic1", "topic2", "label1", "label2", "cor")],
                 digits = 3), row.names = FALSE)
  }
  invisible(x)
}

#' @rdname qm_topic_cor
#' @param type For `plot()`: `"network"` (topics on a circle, links drawn
#'   with width by correlation) or `"heatmap"`.
#' @param main Title.
#' @export
plot.qm_topic_cor <- function(x, type = "network", main = NULL, ...) {
  check_dots_unused(list(...))
  type <- check_choice(type, c("network", "heatmap"), "type")
  k <- nrow(x$cor)
  if (type == "heatmap") {
    r <- x$cor
    diag(r) <- NA
    lim <- max(abs(r), na.rm = TRUE)
    old <- graphics::par(mar = c(2, 10, 2.5, 1))
    on.exit(graphics::par(old))
    graphics::image(seq_len(k), seq_len(k), r[, k:1], zlim = c(-lim, lim),
                    col = grDevices::hcl.colors(21, "Blue-Red 3"),
                    axes = FALSE, xlab = "", ylab = "",
                    main = if (is.null(main)) "" else main)
    graphics::axis(1, at = seq_len(k), labels = seq_len(k), cex.axis = 0.7)
    graphics::axis(2, at = k:1, labels = x$labels, las = 1, cex.axis = 0.7)
    return(invisible(x))
  }
  angle <- 2 * pi * (seq_len(k) - 1) / k
  px <- cos(angle)
  py <- sin(angle)
  old <- graphics::par(mar = c(1, 1, 2.5, 1))
  on.exit(graphics::par(old))
  graphics::plot(px, py, type = "n", asp = 1, axes = FALSE, xlab = "",
                 ylab = "", xlim = c(-1.5, 1.5), ylim = c(-1.3, 1.3),
                 main = if (is.null(main)) "" else main)
  tab <- topic_cor_table(x)
  tab <- tab[tab$linked, , drop = FALSE]
  if (nrow(tab) > 0) {
    w <- tab$cor / max(tab$cor)
    graphics::segments(px[tab$topic1], py[tab$topic1], px[tab$topic2],
                       py[tab$topic2], lwd = 1 + 3 * w,
                       col = grDevices::adjustcolor("steelblue4", 0.6))
  }
  graphics::points(px, py, pch = 21, cex = 2.2, bg = "white")
  graphics::text(px, py, seq_len(k), cex = 0.7)
  side <- ifelse(px < -0.1, 2, ifelse(px > 0.1, 4, ifelse(py > 0, 3, 1)))
  graphics::text(px, py, x$labels, cex = 0.7, pos = side, offset = 1.2)
  invisible(x)
}

#' @rdname qm_topic_cor
#' @param object A `qm_topic_cor` object.
#' @exportS3Method ggplot2::autoplot
autoplot.qm_topic_cor <- function(object, ...) {
  check_dots_unused(list(...))
  need_ggplot2()
  k <- nrow(object$cor)
  d <- data.frame(topic1 = rep(seq_len(k), times = k),
                  topic2 = rep(seq_len(k), each = k),
                  cor = as.vector(object$cor),
                  linked = as.vector(object$linked))
  d$cor[d$topic1 == d$topic2] <- NA
  d$label <- unique_labels(d$topic2, object$labels[d$topic2])
  lim <- max(abs(d$cor), na.rm = TRUE)
  ggplot2::ggplot(d, ggplot2::aes(x = factor(.data$topic1), y = .data$label,
                                  fill = .data$cor)) +
    ggplot2::geom_tile() +
    ggplot2::geom_point(data = d[d$linked, , drop = FALSE], shape = 4,
                        show.legend = FALSE) +
    ggplot2::scale_fill_gradient2(limits = c(-lim, lim), na.value = "grey90") +
    ggplot2::labs(x = "topic", y = NULL, fill = if (object$method == "simple")
      "excess\ncorrelation" else "partial\ncorrelation")
}
