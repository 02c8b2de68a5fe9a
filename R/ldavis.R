#' Explore a model with LDAvis
#'
#' Prepares a fitted model for the LDAvis package's interactive view of
#' topics and their terms.
#'
#' @inheritParams qm_params
#' @param json `TRUE` for the JSON text of `LDAvis::createJSON()`, ready for
#'   `LDAvis::serVis()`; `FALSE` for the list of its five inputs (`phi`,
#'   `theta`, `doc.length`, `vocab`, `term.frequency`), which needs no
#'   LDAvis.
#' @param ... Further arguments of `LDAvis::createJSON()`, such as `R` (the
#'   number of terms shown, at most the vocabulary's size by default 30) or
#'   `lambda.step`.
#' @param x Deprecated name of `fit`.
#' @return A character string of JSON, or a named list.
#' @details LDAvis numbers topics by their size, largest first (its
#'   `reorder.topics`), not as the model does.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' inputs <- qm_ldavis(fit, json = FALSE)
#' str(inputs)
#' if (requireNamespace("LDAvis", quietly = TRUE)) {
#'   json <- qm_ldavis(fit)
#'   # LDAvis::serVis(json)  # opens the view in a browser
#' }
#' @export
qm_ldavis <- function(fit, json = TRUE, ..., x) {
  take_renamed_args("qm_ldavis()", c(x = "fit"))
  check_model(fit, "fit")
  check_flag(json, "json")
  inputs <- list(phi = unclass(fit$phi), theta = unclass(fit$theta),
                 doc.length = as.integer(fit$doc_lengths),
                 vocab = fit$vocab,
                 term.frequency = as.integer(round(colSums(fit$nkw))))
  if (!json) return(inputs)
  need_package("LDAvis", "qm_ldavis() for JSON",
               "`json = FALSE` for its inputs")
  # LDAvis drops its tables to vectors for one topic or one term and
  # fails (or, for one topic, never returns).
  k <- fit$k
  if (k < 2 || length(fit$vocab) < 2) {
    qm_abort(sprintf(paste0("`fit` has %s, which LDAvis cannot show; use ",
                            "`json = FALSE` for its inputs."),
                     if (k < 2) "a single topic" else
                       "a vocabulary of one term"))
  }
  args <- list(...)
  if (is.null(args$R)) args$R <- min(30L, length(fit$vocab))
  if (is.null(args$mds.method)) {
    args$mds.method <- function(phi) ldavis_map(phi, k)
  }
  do.call(LDAvis::createJSON, c(inputs, args))
}

# LDAvis's default map of the topics (classical scaling of their
# Jensen-Shannon distances), for every number of topics: its own method
# asks cmdscale() for two dimensions, which one or two topics, or topics
# that do not differ, cannot give (an error, or no answer at all for one
# topic). Those are placed on a line, the missing dimension at 0. LDAvis
# drops `phi` to a vector when it has one topic or one term.
ldavis_map <- function(phi, k) {
  if (is.null(dim(phi))) phi <- matrix(phi, nrow = k)
  if (k >= 3) {
    pos <- tryCatch(suppressWarnings(LDAvis::jsPCA(phi)),
                    error = function(e) NULL)
    if (is.data.frame(pos) && nrow(pos) == k && ncol(pos) == 2 &&
        all(is.finite(as.matrix(pos)))) {
      return(pos)
    }
  }
  if (k == 1) return(data.frame(x = 0, y = 0))
  d <- matrix(0, k, k)
  for (i in seq_len(k - 1)) {
    for (j in (i + 1):k) d[i, j] <- d[j, i] <- js_distance(phi[i, ], phi[j, ])
  }
  pos <- matrix(0, k, 2)
  if (k == 2) {
    pos[, 1] <- c(-1, 1) * d[1, 2] / 2
  } else {
    fit <- suppressWarnings(stats::cmdscale(d, k = 2))
    fit <- fit[, seq_len(min(2, ncol(fit))), drop = FALSE]
    pos[, seq_len(ncol(fit))] <- fit
  }
  data.frame(x = pos[, 1], y = pos[, 2])
}

js_distance <- function(p, q) {
  m <- (p + q) / 2
  kl <- function(a) sum(ifelse(a > 0, a * log(a / m), 0))
  (kl(p) + kl(q)) / 2
}
