#' Explore a fitted model in the browser
#'
#' Writes one self-contained HTML page that shows every topic, when it was
#' talked about and the documents that show it, and opens it in the web
#' browser in an interactive session. The page needs no server and no
#' network: its data, code and styles are all inside the one file, so it
#' opens from disk and can be mailed or archived with a paper.
#'
#' The page lists the topics (number, label, share of the corpus' tokens,
#' peak time or shape, and a small curve of the topic over time) beside a
#' map that places each topic at its peak time and time spread. For the
#' selected topic it shows
#' \itemize{
#'   \item its top words, re-ranked by a relevance slider: relevance is
#'     `lambda * log(p(w | k)) + (1 - lambda) * log(p(w | k) / p(w))`
#'     (Sievert and Shirley, 2014), so `lambda = 1` ranks by probability
#'     within the topic and `lambda = 0` by lift; bars show the word's
#'     expected count in the topic against its count in the corpus; for a
#'     model fitted with `keywords`, a seeded topic's seed words are shown
#'     in bold with a `*`;
#'   \item its time curve ([qm_time_density()]) and its prevalence over
#'     time with intervals ([qm_prevalence()]), on the corpus' own time
#'     axis (years, dates or date-times);
#'   \item its most representative documents ([qm_documents()]) with their
#'     time stamps, proportions and, when there are `texts`, their texts.
#' }
#' Keyboard: `j` / `k` or the arrow keys move between topics, `/` jumps to
#' the filter box, `Home` / `End` go to the first and last topic; every
#' control can be reached with `Tab`. The selected topic is kept in the
#' page's address (`#topic=5`), so a link can point at one topic.
#'
#' @inheritParams qm_params
#' @param file Where to write the page (normally a name ending in
#'   `.html`); by default a new file in the session's temporary directory,
#'   which is removed when the R session ends (a message says so when the
#'   page is not opened).
#' @param x Optional: the corpus the model was fitted on, in any format
#'   [qm_fit()] accepts, from which [qm_quality()] computes each topic's
#'   coherence and NPMI for the topic list (exclusivity is shown without
#'   it).
#' @param texts The documents' texts, shown with the representative
#'   documents, as for [qm_documents()] (by default those of the bundled
#'   paragraphs, [sotu_paragraphs], for a model of them; `FALSE` for none).
#'   Each is cut to `max_chars` characters.
#' @param ... Further arguments passed to [qm_prevalence()], for example its
#'   bin width `by`.
#' @param n_terms Number of words shown per topic.
#' @param n_docs Number of representative documents shown per topic.
#' @param labels Optional topic labels for this page, one per topic (`NA`
#'   for the model's own); by default the names set with [qm_labels()],
#'   else each topic's three most probable words.
#' @param title Title of the page.
#' @param max_chars Longest text kept per document, in characters.
#' @param open Open the page in the browser ([utils::browseURL()]); by
#'   default in interactive sessions only.
#' @return The path of the written file, invisibly.
#' @references Sievert, C. and Shirley, K. (2014). LDAvis: A method for
#'   visualizing and interpreting topics. *Proceedings of the Workshop on
#'   Interactive Language Learning, Visualization, and Interfaces*, 63-70.
#' @examples
#' keep <- sotu_docs$year %in% seq(1900, 1918, by = 2)
#' set.seed(1)
#' fit <- qm_fit(sotu_dtm[keep, ], sotu_docs$year[keep], k = 4,
#'               verbose = FALSE)
#' if (requireNamespace("jsonlite", quietly = TRUE)) {
#'   page <- qm_explore(fit, file = tempfile(fileext = ".html"), open = FALSE)
#'   file.size(page)
#' }
#' @export
qm_explore <- function(fit, file = NULL, x = NULL, texts = NULL, ...,
                       n_terms = 30, n_docs = 10, labels = NULL,
                       title = "Topics over time", max_chars = 600,
                       open = interactive()) {
  check_model(fit, "fit")
  need_package("jsonlite", "qm_explore()")
  check_flag(open, "open")
  temporary <- is.null(file)
  if (temporary) {
    file <- tempfile("quillmere-explorer-", fileext = ".html")
  }
  if (!is.character(file) || length(file) != 1 || is.na(file) ||
      !nzchar(file)) {
    qm_abort(sprintf("`file` must be a single file path, not %s.",
                     describe_value(file)))
  }
  if (dir.exists(file)) {
    qm_abort(sprintf(paste0("`file` must name a file, not the folder \"%s\"; ",
                            "for example file.path(\"%s\", \"topics.html\")."),
                     file, file))
  }
  if (!dir.exists(dirname(file))) {
    qm_abort(sprintf("`file`: the folder \"%s\" does not exist.",
                     dirname(file)))
  }
  data <- explorer_data(fit, x = x, texts = texts, ..., n_terms = n_terms,
                        n_docs = n_docs, labels = labels, title = title,
                        max_chars = max_chars)
  html <- explorer_html(data)
  con <- file(file, open = "wb")
  on.exit(close(con), add = TRUE)
  writeLines(enc2utf8(html), con, useBytes = TRUE)
  if (open) utils::browseURL(normalizePath(file))
  if (temporary && !open) {
    message(sprintf(paste0("Wrote the explorer to \"%s\", in the session's ",
                           "temporary folder, which is removed when R ends; ",
                           "give `file` to keep it."), file))
  }
  invisible(file)
}

# Everything the page shows, as one list that becomes the page's JSON.
# Each part comes from the package's own functions; `sources` records which
# one, so that the page (and a reader) can tell a fallback from the real
# thing.
explorer_data <- function(fit, x = NULL, texts = NULL, ..., n_terms = 30,
                          n_docs = 10, labels = NULL,
                          title = "Topics over time", max_chars = 600,
                          n_grid = 150) {
  check_model(fit, "fit")
  check_count(n_terms, "n_terms")
  check_count(n_docs, "n_docs")
  check_count(max_chars, "max_chars")
  if (!is.character(title) || length(title) != 1 || is.na(title)) {
    qm_abort(sprintf("`title` must be a single string, not %s.",
                     describe_value(title)))
  }
  k <- fit$k
  n_doc_total <- length(fit$documents)
  labels <- explorer_labels(fit, labels)
  texts <- explorer_texts(fit, texts, max_chars)
  scale <- fit$time_scale
  sources <- list()

  tt <- qm_topic_time(fit)
  sources$topics <- "qm_topic_time()"
  times <- topic_times(fit)
  peak <- ifelse(is.na(times$mode), "", format_time(scale, times$mode))
  # The order and the wording of print() and plot().
  by_peak <- topic_order(fit, times)
  when <- topic_when(fit, times)
  peaked <- tt$shape == "peaked"
  when[peaked] <- paste(ifelse(lengths(tt$modes[peaked]) > 1, "peaks",
                               "peak"), when[peaked])
  topics <- list(
    id = seq_len(k), label = unname(labels), share = signif(tt$share, 4),
    size = unname(as.numeric(fit$nk)),
    peak = peak, when = unname(when), peak_rank = match(seq_len(k), by_peak),
    peak_at = as.numeric(tt$mode),
    modes_at = lapply(tt$modes, as.numeric),
    mean_at = as.numeric(tt$mean), sd = signif(tt$sd, 4),
    shape = as.character(tt$shape)
  )
  # Coherence and NPMI need the corpus; without it they are NA and left out.
  quality <- as.data.frame(qm_quality(fit, x = x))
  quality <- quality[order(quality$topic), , drop = FALSE]
  for (col in c("coherence", "npmi", "exclusivity")) {
    if (!all(is.na(quality[[col]]))) {
      topics[[col]] <- signif(as.numeric(quality[[col]]), 4)
    }
  }
  sources$quality <- "qm_quality()"
  if (inherits(fit, "qm_chains")) {
    rec <- fit$recurrence
    topics$found_in <- as.integer(rec$found_in)
    topics$n_chains <- length(fit$chains)
    topics$chain_similarity <- signif(rec$similarity, 4)
    topics$min_similarity <- signif(rec$min_similarity, 4)
    sources$chains <- "fit$recurrence"
  }

  words <- explorer_words(fit, n_terms)
  sources$words <- "terms(type = \"probability\"), terms(type = \"lift\")"

  density <- explorer_density(fit, tt, n_grid)
  sources$density <- "qm_time_density()"

  prevalence <- explorer_prevalence(fit, ...)
  sources$prevalence <- "qm_prevalence()"

  # The time charts cover the span and every bin centre of the prevalence
  # table, whose first and last bins may reach past the span.
  centres <- unlist(prevalence$time)
  axis <- explorer_axis(scale)
  axis$view <- range(c(scale$lo, scale$hi, centres))

  documents <- explorer_documents(fit, n_docs, texts)
  sources$documents <- "qm_documents()"

  out <- list(
    title = title,
    n_topics = k, n_documents = n_doc_total,
    n_terms = length(fit$vocab), n_tokens = sum(fit$doc_lengths),
    time = axis,
    topics = topics,
    vocab = words$vocab, corpus_count = words$corpus_count,
    words = words$topics,
    density = density,
    prevalence = prevalence,
    documents = documents,
    has_texts = !is.null(texts), n_show = as.integer(n_terms),
    sources = sources
  )
  # Covariates in the document prior: their panel (R/explore-effects.R).
  out$effects <- explorer_effects(fit)
  if (!is.null(out$effects)) out$sources$effects <- "fit$covariates"
  out
}

# Each topic's time curve on an even grid, refined around its peaks so
# that a topic narrower than the grid's spacing still shows them: the
# ridgeline's curve, per user unit where it is a density.
explorer_density <- function(fit, tt, n_grid) {
  scale <- fit$time_scale
  grid <- seq(scale$lo, scale$hi, length.out = n_grid)
  beta <- chain_time_model(fit) == "beta"
  per_unit <- if (beta) unit_jacobian(scale) else 1
  curves <- lapply(seq_len(nrow(tt)), function(k) {
    at <- grid
    modes <- as.numeric(tt$modes[[k]])
    if (length(modes) && is.finite(tt$sd[k])) {
      near <- outer(tt$sd[k] * c(-4, -3, -2, -1.5, -1, -0.5, -0.25, 0,
                                 0.25, 0.5, 1, 1.5, 2, 3, 4), modes, "+")
      at <- sort(unique(c(at, near[near > scale$lo & near < scale$hi])))
    }
    y <- topic_curve(fit, time_to_unit(scale, at), k) * per_unit
    list(time = at, y = signif(as.vector(y), 4))
  })
  list(time = lapply(curves, `[[`, "time"), y = lapply(curves, `[[`, "y"),
       label = topic_curve_label(fit))
}

explorer_labels <- function(fit, labels) {
  unname(topic_labels(relabel(fit, labels), 3))
}

explorer_texts <- function(fit, texts, max_chars) {
  texts <- document_texts(fit, texts)
  if (is.null(texts)) return(NULL)
  texts <- enc2utf8(texts)
  texts[is.na(texts)] <- ""
  long <- nchar(texts, type = "chars", allowNA = TRUE) > max_chars
  long[is.na(long)] <- FALSE
  texts[long] <- paste0(substr(texts[long], 1, max_chars), "\u2026")
  texts
}

# Words for the relevance slider. The page re-ranks a topic's candidate
# words for any lambda from their probabilities and corpus counts. The
# candidates are the top words at lambda = 0, 0.1, ..., 1, the ends being
# terms()' rankings by lift and by probability; between two grid points a
# word outside them could at most take one of the last places.
explorer_words <- function(fit, n_terms) {
  phi <- fit$phi
  corpus_count <- colSums(fit$nkw)
  log_phi <- log(phi)
  # Lift as terms(type = "lift") scores it.
  log_lift <- log(term_scores(fit, "lift"))
  n <- min(n_terms, ncol(phi))
  lambdas <- seq(0.1, 0.9, by = 0.1)
  by_probability <- terms(fit, n, type = "probability")
  by_lift <- terms(fit, n, type = "lift")
  cand <- lapply(seq_len(nrow(phi)), function(k) {
    between <- unlist(lapply(lambdas, function(l) {
      r <- l * log_phi[k, ] + (1 - l) * log_lift[k, ]
      order(-r, method = "radix")[seq_len(n)]
    }))
    unique(c(match(c(by_probability[, k], by_lift[, k]), fit$vocab),
             between))
  })
  used <- sort(unique(unlist(cand)))
  seeds <- fit$keywords
  topics <- lapply(seq_len(nrow(phi)), function(k) {
    w <- cand[[k]]
    out <- list(w = match(w, used) - 1L, p = signif(unname(phi[k, w]), 6))
    # The seed words among the candidates, marked on the page.
    if (k <= length(seeds)) {
      out$s <- match(w[fit$vocab[w] %in% seeds[[k]]], used) - 1L
    }
    out
  })
  list(vocab = fit$vocab[used], corpus_count = unname(corpus_count[used]),
       topics = topics)
}

explorer_prevalence <- function(fit, ...) {
  prev <- as.data.frame(qm_prevalence(fit, ...))
  prev <- prev[order(prev$topic, as.numeric(prev$time)), , drop = FALSE]
  k <- fit$k
  by_topic <- split(prev, factor(prev$topic, levels = seq_len(k)))
  pick <- function(col) {
    unname(lapply(by_topic, function(d) signif(as.numeric(d[[col]]), 4)))
  }
  out <- list(time = unname(lapply(by_topic, function(d) as.numeric(d$time))),
              y = pick("prevalence"), lower = pick("lower"),
              upper = pick("upper"))
  # Bin limits for the page's readout.
  label <- function(col) {
    unname(lapply(by_topic, function(d) {
      explorer_time_labels(fit$time_scale, as.numeric(d[[col]]))
    }))
  }
  out$start <- label("start")
  out$end <- label("end")
  out
}

explorer_documents <- function(fit, n_docs, texts) {
  k <- fit$k
  top <- as.data.frame(qm_documents(fit, topics = seq_len(k),
                                    n_docs = n_docs))
  top <- top[order(top$topic, top$rank), , drop = FALSE]
  # qm_documents() names the documents; the texts are kept by position.
  index <- match(as.character(top$document), fit$documents)
  stamps <- as.numeric(top$time)
  label <- explorer_time_labels(fit$time_scale, stamps)
  lapply(seq_len(k), function(j) {
    rows <- which(top$topic == j)
    out <- list(name = as.character(top$document[rows]), time = stamps[rows],
                time_label = label[rows],
                proportion = signif(top$proportion[rows], 4))
    if (!is.null(texts)) out$text <- texts[index[rows]]
    out
  })
}

explorer_time_labels <- function(scale, u) {
  if (scale$type == "numeric") {
    return(format_time(scale, time_to_unit(scale, u)))
  }
  format(number_to_time(scale, u))
}

# The page's time axis: the span and ticks with labels in the user's units.
explorer_axis <- function(scale) {
  at <- as.numeric(time_breaks(scale, c(scale$lo, scale$hi), n = 7))
  keep <- at >= scale$lo & at <= scale$hi
  labels <- if (scale$type == "numeric") format(at, trim = TRUE) else
    time_labels(scale, at)
  list(type = scale$type, lo = scale$lo, hi = scale$hi,
       span_labels = explorer_time_labels(scale, c(scale$lo, scale$hi)),
       ticks = at[keep], tick_labels = as.character(labels[keep]),
       unit = switch(scale$type, Date = "days", POSIXct = "seconds", ""))
}

# The page: the template with the styles, the script and the data inlined.
explorer_html <- function(data) {
  dir <- system.file("explorer", package = "quillmere")
  if (!nzchar(dir)) qm_abort("The explorer's page files are not installed.")
  read <- function(name) {
    paste(readLines(file.path(dir, name), encoding = "UTF-8", warn = FALSE),
          collapse = "\n")
  }
  json <- explorer_json(data)
  # "<" only occurs inside JSON strings, where \u003c means the same; so no
  # text can close the script element or open a comment in it.
  json <- gsub("<", "\\u003c", json, fixed = TRUE)
  parts <- c(QM_TITLE = html_escape(data$title), QM_CSS = read("explorer.css"),
             QM_DATA = json, QM_JS = read("explorer.js"))
  html <- read("explorer.html")
  # One pass over the template, so that nothing inserted (a title, a text)
  # is itself searched for placeholders.
  at <- gregexpr("@QM_[A-Z]+@", html)
  keys <- gsub("@", "", regmatches(html, at)[[1]], fixed = TRUE)
  regmatches(html, at) <- list(unname(parts[keys]))
  html
}

# Vectors stay JSON arrays whatever their length (the page indexes them);
# only the settings below become plain values. Numbers keep all their digits:
# the values that need fewer were rounded where they were made, and time
# stamps (days, seconds since 1970) need every digit.
explorer_json <- function(data) {
  scalars <- c("title", "n_topics", "n_documents", "n_terms", "n_tokens",
               "has_texts", "n_show", "type", "lo", "hi", "unit", "n_chains")
  unbox_named <- function(x, all = FALSE) {
    for (name in names(x)) {
      el <- x[[name]]
      if (is.list(el)) {
        x[[name]] <- unbox_named(el, all = name == "sources")
      } else if ((all || name %in% scalars) && length(el) == 1) {
        x[[name]] <- jsonlite::unbox(el)
      }
    }
    x
  }
  jsonlite::toJSON(unbox_named(data), digits = NA, na = "null",
                   null = "null")
}

html_escape <- function(x) {
  x <- gsub("&", "&amp;", x, fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  gsub("\"", "&quot;", x, fixed = TRUE)
}
