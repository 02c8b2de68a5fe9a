# The workflows of quanteda, tidytext, stm, ggplot2 and LDAvis users, on a
# small planted corpus: three topics, each owning its own terms.

# Six "addresses" of four paragraphs each, one year apart per address.
planted_texts <- function() {
  set.seed(7)
  corpus <- planted_corpus(c(1900, 1950, 2000), n_docs = 24, doc_len = 15,
                           n_terms = 6, spread = 2)
  address <- rep(seq_len(6), each = 4)
  text <- vapply(split(corpus$docs, address), function(paras) {
    paste(vapply(paras, paste, "", collapse = " "), collapse = "\n\n")
  }, "")
  year <- vapply(split(corpus$year, address), function(y) round(mean(y)), 1)
  data.frame(doc = sprintf("address%d", seq_len(6)), text = unname(text),
             Year = unname(year), stringsAsFactors = FALSE)
}

# Six addresses are too few units for a dating calibration.
fit_seeded <- function(x, time, ...) {
  set.seed(11)
  without_calibration(qm_fit(x, time, k = 3, n_iter = 20, verbose = FALSE,
                             trace_every = 0, ...))
}

same_model <- function(a, b) {
  for (f in c(model_fields, "time")) expect_identical(a[[f]], b[[f]], label = f)
}

test_that("a quanteda dfm of paragraphs takes its time stamps by docvar name", {
  skip_if_not_installed("quanteda")
  texts <- planted_texts()
  corp <- quanteda::corpus(texts, docid_field = "doc", text_field = "text")
  paras <- quanteda::corpus_reshape(corp, to = "paragraphs")
  m <- quanteda::dfm(quanteda::tokens(paras))
  fit <- fit_seeded(m, "Year")
  expect_identical(fit$time, quanteda::docvars(m, "Year"))
  same_model(fit, fit_seeded(m, m$Year))
  expect_identical(fit$documents, quanteda::docnames(m))
  expect_error(fit_seeded(m, "year"),
               "`time` names no document variable of `x`: \"year\" is not among \"Year\"")
  expect_error(fit_seeded(as.matrix(m), "Year"),
               "`time` is the string \"Year\", but `x` has no document variables")

  # stm's format, from quanteda, drops empty documents (here a paragraph of
  # punctuation); their time stamps go the same way when named, and the
  # meta data holds the others.
  texts$text[2] <- paste(texts$text[2], "\n\n!!!")
  corp <- quanteda::corpus(texts, docid_field = "doc", text_field = "text")
  paras <- quanteda::corpus_reshape(corp, to = "paragraphs")
  m <- quanteda::dfm(quanteda::tokens(paras, remove_punct = TRUE))
  empty <- which(quanteda::ntoken(m) == 0)
  expect_length(empty, 1)
  stm_input <- suppressWarnings(quanteda::convert(m, to = "stm"))
  named <- stats::setNames(m$Year, quanteda::docnames(m))
  expect_message(from_names <- fit_seeded(stm_input, named),
                 "Dropped 1 time stamps of `time` whose documents are not in `x`")
  same_model(from_names, fit_seeded(stm_input, "Year"))
  same_model(from_names, fit_seeded(m[-empty, ], named[-empty]))
})

test_that("a tidytext workflow fits without glue", {
  skip_if_not_installed("tidytext")
  skip_if_not_installed("dplyr")
  skip_if_not_installed("generics")
  texts <- planted_texts()
  words <- tidytext::unnest_tokens(texts, word, text)
  counts <- dplyr::count(words, doc, word)
  m <- tidytext::cast_sparse(counts, doc, word, n)
  year <- stats::setNames(texts$Year, texts$doc)
  fit <- fit_seeded(m, rev(year))
  expect_identical(unname(fit$time), texts$Year[match(rownames(m), texts$doc)])
  same_model(fit, fit_seeded(m, unname(year[rownames(m)])))
  expect_error(fit_seeded(counts, year),
               "use tidytext::cast_sparse\\(x, document, term, n\\)")
  expect_error(fit_seeded(texts, "Year"), "`x` is a data frame of texts; tokenise it first")

  # The textbook plot: top terms per topic, one facet per topic.
  skip_if_not_installed("ggplot2")
  top <- dplyr::slice_max(dplyr::group_by(generics::tidy(fit, matrix = "beta"), topic),
                          beta, n = 5)
  top <- dplyr::arrange(dplyr::ungroup(top), topic, -beta)
  top <- dplyr::mutate(top, term = tidytext::reorder_within(term, beta, topic))
  p <- ggplot2::ggplot(top, ggplot2::aes(beta, term, fill = factor(topic))) +
    ggplot2::geom_col(show.legend = FALSE) +
    ggplot2::facet_wrap(~ topic, scales = "free") +
    tidytext::scale_y_reordered()
  built <- ggplot2::ggplot_build(p)
  expect_identical(nrow(built$data[[1]]), 15L)
  expect_setequal(unique(built$data[[1]]$PANEL), factor(1:3))
})

test_that("named time stamps are matched to documents by name", {
  set.seed(3)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
  year <- stats::setNames(corpus$year, names(corpus$docs))
  ordered <- fit_seeded(corpus$docs, year)
  shuffled <- year[c(30:16, 1:15)]
  same_model(ordered, fit_seeded(corpus$docs, shuffled))
  same_model(ordered, fit_seeded(corpus$docs, unname(year)))
  renamed <- year
  names(renamed)[5] <- "d999"
  duplicated <- year
  names(duplicated)[2] <- names(duplicated)[1]
  refused <- list(
    list(renamed, "`time` is named, but 1 of the 30 documents of `x` have no time stamp of their name \\(the first is \"d005\"\\)"),
    list(year[-4], "`time` is named, but 1 of the 30 documents of `x` have no time stamp of their name \\(the first is \"d004\"\\)"),
    list(duplicated, "`time` has duplicated names \\(the first is \"d001\"\\)")
  )
  for (case in refused) {
    expect_error(fit_seeded(corpus$docs, case[[1]]), case[[2]], class = "quillmere_error")
  }
  extra <- c(year, d999 = 1950)
  expect_message(with_extra <- fit_seeded(corpus$docs, extra),
                 "Dropped 1 time stamps of `time` .* \\(the first is \"d999\"\\)")
  same_model(ordered, with_extra)
})

# A list in stm's format: 1-based term index over count, per document.
as_stm <- function(dense) {
  docs <- lapply(seq_len(nrow(dense)), function(d) {
    used <- which(dense[d, ] > 0)
    rbind(as.integer(used), as.integer(dense[d, used]))
  })
  names(docs) <- rownames(dense)
  list(documents = docs, vocab = colnames(dense))
}

test_that("stm-format input gives the model of the same counts", {
  set.seed(5)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
  dense <- tokens_to_dense(corpus$docs)
  # stm's vocabulary need not be sorted.
  dense <- dense[, rev(seq_len(ncol(dense)))]
  stm_input <- as_stm(dense)
  same_model(fit_seeded(stm_input, corpus$year), fit_seeded(dense, corpus$year))
  stm_input$meta <- data.frame(when = corpus$year)
  same_model(fit_seeded(stm_input, "when"), fit_seeded(dense, corpus$year))

  # prepDocuments() lists the documents it removed; their stamps go too.
  stm_input$docs.removed <- c(2L, 7L)
  all_years <- append(append(corpus$year, 1801, after = 1), 1802, after = 6)
  expect_message(fit <- fit_seeded(stm_input, all_years),
                 "Dropped the time stamps of the 2 documents that `x\\$docs.removed` lists")
  expect_identical(fit$time, corpus$year)

  bad_index <- stm_input
  bad_index$documents[[3]][1, 1] <- 99L
  bad_shape <- stm_input
  bad_shape$documents[[4]] <- c(1, 2)
  bad_count <- stm_input
  bad_count$documents[[1]][2, 1] <- -1L
  refused <- list(
    list(bad_index, "`x\\$documents` holds 1 term indices that are not whole numbers between 1 and 15"),
    list(bad_shape, "element 4 is not"),
    list(bad_count, "`x` holds 1 negative counts")
  )
  for (case in refused) {
    expect_error(fit_seeded(case[[1]], corpus$year), case[[2]], class = "quillmere_error")
  }
})

small_model <- function() {
  set.seed(9)
  corpus <- planted_corpus(n_docs = 30, doc_len = 10, n_terms = 5)
  list(fit = fit_seeded(corpus$docs, corpus$year), corpus = corpus)
}

test_that("tidy() gives tidytext's tables, refuses unknown ones by name", {
  skip_if_not_installed("generics")
  s <- small_model()
  beta <- generics::tidy(s$fit, "beta")
  expect_identical(names(beta), c("topic", "term", "beta"))
  expect_identical(qm_tidy(s$fit), beta)
  gamma <- qm_tidy(s$fit, "gamma")
  expect_identical(names(gamma), c("document", "topic", "gamma"))
  expect_equal(gamma$gamma, s$fit$theta[cbind(match(gamma$document, s$fit$documents), gamma$topic)])
  # The older names stay as aliases.
  expect_identical(qm_tidy(s$fit, "terms")$probability, beta$beta)
  expect_identical(qm_tidy(s$fit, "documents")$proportion, gamma$gamma)
  if (requireNamespace("tibble", quietly = TRUE)) {
    expect_s3_class(beta, "tbl_df")
    expect_s3_class(qm_tidy(s$fit, "time", n_grid = 5), "tbl_df")
  }
  expect_error(qm_tidy(s$fit, "bogus"),
               "`matrix` must be one of \"beta\", \"gamma\", \"time\", \"terms\", \"documents\", not the string \"bogus\"",
               class = "quillmere_error")
  expect_error(qm_tidy(s$fit, c("beta", "gamma")), "`matrix` must be one of")
  expect_identical(qm_tidy(s$fit, "gam"), gamma)
})

test_that("glance() is one row and augment() gives every token's topic", {
  skip_if_not_installed("generics")
  s <- small_model()
  g <- generics::glance(s$fit)
  expect_identical(nrow(g), 1L)
  expect_identical(names(g), c("k", "documents", "terms", "tokens", "sweeps", "alpha", "beta",
                               "time_weight", "logLik", "perplexity", "converged"))
  expect_identical(c(g$k, g$documents, g$tokens, g$sweeps), c(3L, 30L, 300L, 20L))
  expect_identical(g$logLik, s$fit$loglik[["total"]])
  expect_identical(g$converged, NA)
  older <- s$fit
  older[c("loglik", "converged")] <- list(NULL)
  expect_identical(as.list(generics::glance(older)[c("logLik", "perplexity", "converged")]),
                   list(logLik = NA_real_, perplexity = NA_real_, converged = NA))

  # Token rows (unnest_tokens' shape) and the corpus as a matrix.
  tokens <- data.frame(document = rep(names(s$corpus$docs), lengths(s$corpus$docs)),
                       word = unlist(s$corpus$docs), stringsAsFactors = FALSE)
  by_token <- generics::augment(s$fit, tokens)
  expect_identical(names(by_token), c("document", "word", ".topic"))
  expect_identical(nrow(by_token), 300L)
  by_pair <- generics::augment(s$fit, tokens_to_dense(s$corpus$docs))
  expect_identical(names(by_pair), c("document", "term", "count", ".topic"))
  expect_identical(sum(by_pair$count), 300)
  # The topic most of the pair's tokens hold in the final state, from `z`
  # in the layout `tokens` gives.
  z_major <- vapply(seq_len(nrow(by_pair)), function(r) {
    d <- match(by_pair$document[r], s$fit$documents)
    at <- sum(s$fit$doc_lengths[seq_len(d - 1)]) + seq_len(s$fit$doc_lengths[d])
    z <- s$fit$z[at][s$fit$tokens[at] == match(by_pair$term[r], s$fit$vocab) - 1L]
    which.max(tabulate(z + 1L, 3))
  }, integer(1))
  expect_identical(by_pair$.topic, z_major)
  expect_identical(by_token$.topic,
                   by_pair$.topic[match(paste(tokens$document, tokens$word),
                                        paste(by_pair$document, by_pair$term))])
  # A planted state: all of a pair's tokens in topic (doc %% 3), but one of
  # every pair of three or more tokens, in the next topic.
  planted <- s$fit
  pair_doc <- rep.int(seq_along(planted$doc_lengths), planted$doc_lengths)
  planted$z <- as.integer(pair_doc %% 3L)
  first <- !duplicated(paste(pair_doc, planted$tokens))
  run <- ave(seq_along(pair_doc), pair_doc, planted$tokens, FUN = length)
  planted$z[first & run >= 3] <- (planted$z[first & run >= 3] + 1L) %% 3L
  expect_identical(generics::augment(planted, tokens)$.topic,
                   as.integer(match(tokens$document, s$fit$documents) %% 3L) + 1L)
  # A pair the training corpus does not hold, an unknown document or term.
  unknown <- generics::augment(s$fit, data.frame(document = c("d001", "d001", "nope"),
                                                 term = c("t3w5", "nope", "t1w1")))
  d001 <- s$corpus$docs[["d001"]]
  expect_false("t3w5" %in% d001)
  expect_identical(unknown$.topic, rep(NA_integer_, 3))
  # Without the final state: the most probable topic of the word in its
  # document.
  plain <- s$fit
  plain$z <- NULL
  plain$tokens <- NULL
  p <- s$fit$theta[match(by_pair$document, s$fit$documents), ] *
    t(s$fit$phi[, match(by_pair$term, s$fit$vocab)])
  expect_identical(generics::augment(plain, tokens_to_dense(s$corpus$docs))$.topic,
                   max.col(p, ties.method = "first"))
  expect_error(generics::augment(s$fit), "`data` is required")
  wide <- as.data.frame(s$fit)
  expect_identical(names(wide), c("document", "time", "tokens", paste0("topic", 1:3)))
  expect_identical(unname(as.matrix(wide[4:6])), unname(unclass(s$fit$theta)))
  expect_identical(wide$time, s$corpus$year)
  expect_error(generics::augment(s$fit, tokens, document = "doc"), "`document` must name a column of `data` \\(\"document\", \"word\"\\), not the string \"doc\"")
})

test_that("autoplot() returns a ggplot of the ridgeline that can be restyled", {
  skip_if_not_installed("ggplot2")
  s <- small_model()
  p <- ggplot2::autoplot(s$fit)
  expect_s3_class(p, "ggplot")
  expect_identical(nrow(p$data), 3L * 300L)
  expect_setequal(p$data$peak, 1:3)
  expect_true(all(p$data$height >= 0 & p$data$height <= 1))
  restyled <- p + ggplot2::theme_grey() + ggplot2::labs(title = "planted")
  expect_identical(restyled$labels$title, "planted")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(print(ggplot2::autoplot(s$fit, topics = 2:3, n_terms = 2, n_grid = 50)))
  expect_error(ggplot2::autoplot(s$fit, type = "bogus"),
               "`type` must be one of \"topics\", \"prevalence\", \"trace\"")
  expect_error(ggplot2::autoplot(s$fit, topics = 4), "`topics` must be topic numbers")
  # The trace view, once the chain records one.
  set.seed(2)
  traced <- suppressWarnings(qm_fit(s$corpus$docs, s$corpus$year, k = 3, n_iter = 20,
                                    trace_every = 5, verbose = FALSE))
  expect_s3_class(ggplot2::autoplot(traced, type = "trace"), "ggplot")
})

test_that("qm_ldavis() gives LDAvis' inputs and its JSON", {
  s <- small_model()
  inputs <- qm_ldavis(s$fit, json = FALSE)
  expect_identical(names(inputs), c("phi", "theta", "doc.length", "vocab", "term.frequency"))
  expect_identical(sum(inputs$term.frequency), 300L)
  expect_identical(inputs$doc.length, rep(10L, 30))
  skip_if_not_installed("LDAvis")
  skip_if_not_installed("jsonlite")
  json <- jsonlite::fromJSON(qm_ldavis(s$fit))
  expect_identical(json$R, 15L)
  expect_setequal(json$tinfo$Term, s$fit$vocab)
})
