# The units the dating is calibrated on: whole units of the training corpus
# (documents, or documents joined by `group`) taken in random order within
# a token budget, the parts of units cut into documents, and, without
# `group`, texts joined from the documents that share a time stamp.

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
# on average; bench/CLAIMS.md, DAT-11), and only where 40 of them reach four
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
