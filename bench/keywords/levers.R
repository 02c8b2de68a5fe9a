# Seeded topics that keep their seed words: the levers of qm_fit() that need
# no native change, measured against an unseeded fit, seededlda's
# textmodel_seededlda() and keyATM's base model, on two dated corpora the
# package does not ship, each with a dictionary a domain analyst would
# write:
#   inaugural: quanteda's inaugural addresses 1789-2021 as paragraphs
#     (bench/dating-corpora.R), every fifth address held out whole; k = 20,
#     six themes written for this corpus (wildcards included);
#   bills: keyATM's keyATM_data_bills (140 US bills of the 101st-114th
#     Congress, lemmatised), every tenth bill held out; k = 10, the four
#     themes keyATM's authors wrote for it;
#   sotu: the bundled State of the Union paragraphs, every tenth address
#     held out (bench/common/heldout.R, fold 1); k = 20, six themes written
#     for a century-spanning reading of the addresses (wildcards included).
# For each fit: seconds, sweeps, held-out perplexity (bench/heldout.R's
# completion(), final state / posterior mean), the share of each seed
# word's training tokens in its theme's topic (the formula of
# bench/keywords.R, the same for every package), and the correlation over
# time of each theme topic's share of the text with its keywords' share.
#
#   Rscript bench/keywords/levers.R job <corpus> <fit> <dir>
#   Rscript bench/keywords/levers.R report <dir>
args <- commandArgs(TRUE)
if (nzchar(Sys.getenv("QM_LIB"))) .libPaths(c(Sys.getenv("QM_LIB"), .libPaths()))
source(file.path("bench", "common", "completion.R"))
source(file.path("bench", "common", "heldout.R"))

dictionaries <- list(
  inaugural = list(
    economy = c("economy", "economic", "business", "industry", "industrial",
                "trade", "commerce", "tax*", "revenue", "debt", "prosperity",
                "jobs", "wages", "labor"),
    war = c("war", "wars", "army", "navy", "military", "enemy", "enemies",
            "soldiers", "arms", "armed", "defense", "troops"),
    constitution = c("constitution", "constitutional", "rights", "union",
                     "federal", "powers"),
    foreign = c("nations", "foreign", "treaties", "alliance*",
                "international"),
    religion = c("god", "almighty", "providence", "faith", "prayer",
                 "bless*", "divine", "heaven", "creator"),
    slavery = c("slavery", "slave*", "equality", "civil", "race")),
  bills = NULL,
  sotu = list(
    money = c("currency", "gold", "silver", "coinage", "bank", "banks",
              "banking", "specie"),
    military = c("army", "navy", "military", "soldiers", "troops",
                 "officers"),
    native = c("indian", "indians", "tribes", "reservation*"),
    slavery = c("slavery", "slave*", "emancipation"),
    welfare = c("education", "schools", "students", "teachers", "health",
                "medicare", "medical", "hospitals"),
    farming = c("agricultur*", "farm*", "crops")))

lever_corpus <- function(name) {
  if (name == "sotu") {
    sp <- heldout_split("sotu", restrict = TRUE, k = 20L)
    x <- sp$train_x
    terms <- suppressMessages(quillmere:::match_keywords(dictionaries$sotu,
                                                         colnames(x)))
    return(list(name = name, k = 20L, dict = dictionaries$sotu,
                terms = lapply(terms, as.vector), train_x = x,
                train_time = sp$train_time, test_x = sp$test_x))
  }
  if (name == "inaugural") {
    cp <- bench_corpus("inaugural")
    held <- cp$unit %in% which(cp$folds[[1]])
    x <- cp$x
    time <- cp$time
    k <- 20L
    dict <- dictionaries$inaugural
  } else {
    e <- new.env()
    utils::data("keyATM_data_bills", package = "keyATM", envir = e)
    b <- e$keyATM_data_bills
    x <- methods::as(b$doc_dfm, "CsparseMatrix")
    time <- b$time_index
    held <- seq_len(nrow(x)) %% 10 == 0
    k <- 10L
    dict <- b$keywords
    names(dict) <- tolower(names(dict))
  }
  x <- x[, Matrix::colSums(x[!held, ]) > 0]
  keep <- !held & Matrix::rowSums(x) > 0
  # The dictionary's terms as the fitted vocabulary has them (wildcards
  # expanded as qm_fit() expands them), for the measures and the peers.
  terms <- suppressMessages(quillmere:::match_keywords(dict, colnames(x)))
  list(name = name, k = k, dict = dict, terms = lapply(terms, as.vector),
       train_x = x[keep, ], train_time = time[keep], test_x = x[held, ])
}

# Seeding that restricts seed words to their topic: a prior matrix with
# the keyword boost in the seeded topic and next to nothing elsewhere.
restrict_beta <- function(cp, base = 0.05, strength = 0.5, other = 1e-6) {
  v <- colnames(cp$train_x)
  n_w <- Matrix::colSums(cp$train_x)
  b <- matrix(base, cp$k, length(v), dimnames = list(NULL, v))
  for (i in seq_along(cp$terms)) {
    w <- cp$terms[[i]]
    b[, w] <- other
    b[i, w] <- base + strength * n_w[w]
  }
  b
}

qm_levers <- function(cp) {
  kw <- cp$dict
  # The boost alone (the seed words favoured, not kept to their topics).
  favour <- function(strength = 0.5, ...) {
    list(keywords = kw, keyword_restrict = FALSE,
         keyword_strength = strength, ...)
  }
  list(
    `qm-none` = list(),
    # The package's seeding: seed words kept to their topics, tokens
    # started there (keyword_restrict = TRUE, its default).
    `qm-restrict-kw` = list(keywords = kw, keyword_restrict = TRUE,
                            keyword_strength = 0.5),
    `qm-restrict-kw-s2` = list(keywords = kw, keyword_restrict = TRUE,
                               keyword_strength = 2),
    `qm-kw` = favour(),
    `qm-kw-s2` = favour(2),
    `qm-kw-s5` = favour(5),
    `qm-kw-alpha-fixed` = favour(alpha = 1 / cp$k),
    `qm-kw-tw0` = favour(time_weight = 0),
    `qm-kw-s2-tw0` = favour(2, time_weight = 0),
    # Kept to their topics by a prior matrix given as `beta` (tokens not
    # started in their topic).
    `qm-restrict` = list(beta = restrict_beta(cp)),
    `qm-restrict-b0.1` = list(beta = restrict_beta(cp, base = 0.1)),
    `qm-restrict-b0.01` = list(beta = restrict_beta(cp, base = 0.01)),
    `qm-restrict-s0` = list(beta = restrict_beta(cp, strength = 1e-9)),
    `qm-restrict-s2` = list(beta = restrict_beta(cp, strength = 2)),
    `qm-restrict-tw0` = list(beta = restrict_beta(cp), time_weight = 0))
}
all_fits <- c("qm-none", "qm-restrict-kw", "qm-restrict-kw-s2", "qm-kw", "qm-kw-s2",
              "qm-kw-s5", "qm-kw-alpha-fixed", "qm-kw-tw0", "qm-kw-s2-tw0",
              "qm-restrict", "qm-restrict-b0.1", "qm-restrict-b0.01",
              "qm-restrict-s0", "qm-restrict-s2", "qm-restrict-tw0",
              "seededlda", "keyatm")

fit_one <- function(cp, fit) {
  t <- length(cp$dict)
  if (fit == "seededlda") {
    suppressPackageStartupMessages(library(seededlda))
    x <- quanteda::as.dfm(cp$train_x)
    set.seed(1)
    secs <- seconds(m <- seededlda::textmodel_seededlda(
      x, quanteda::dictionary(cp$dict), residual = cp$k - t,
      verbose = FALSE))
    return(list(seconds = secs, phi = m$phi, theta = m$theta,
                alpha = m$alpha, seeded = match(names(cp$dict),
                                                rownames(m$phi)),
                sweeps = 2000L))
  }
  if (fit == "keyatm") {
    suppressPackageStartupMessages(library(keyATM))
    x <- quanteda::as.dfm(cp$train_x)
    secs <- seconds({
      docs <- keyATM::keyATM_read(texts = x)
      out <- keyATM::keyATM(docs, model = "base", no_keyword_topics = cp$k - t,
                            keywords = cp$terms,
                            options = list(seed = 1, verbose = FALSE))
    })
    a <- as.data.frame(out$values_iter$alpha_iter)
    a <- a[a$Iteration == max(a$Iteration), ]
    alpha <- tapply(a$alpha, a$Topic, mean)
    alpha <- as.double(alpha[order(as.integer(names(alpha)))])
    return(list(seconds = secs, phi = out$phi[, colnames(cp$train_x)],
                theta = out$theta, alpha = alpha, seeded = seq_len(t),
                sweeps = out$options$iterations))
  }
  suppressPackageStartupMessages(library(quillmere))
  set.seed(1)
  secs <- seconds(m <- suppressMessages(suppressWarnings(do.call(qm_fit, c(
    list(x = cp$train_x, time = cp$train_time, k = cp$k, verbose = FALSE),
    qm_levers(cp)[[fit]])))))
  seeded <- if (fit == "qm-none") NULL else seq_len(t)
  list(seconds = secs, phi = unclass(m$phi), theta = unclass(m$theta),
       alpha = as.double(m$alpha), seeded = seeded, sweeps = m$n_iter,
       converged = m$converged)
}

job <- function(corpus, fit, dir) {
  compile_foldin()
  cp <- lever_corpus(corpus)
  res <- fit_one(cp, fit)
  # qm_fit() sorts the terms; the evaluator reads phi in the matrix's order.
  res$phi <- res$phi[, colnames(cp$train_x)]
  res$perplexity <- completion(res$phi, res$alpha, cp$test_x)
  res$perplexity_mean <- completion(res$phi, res$alpha, cp$test_x,
                                    chains = 4L)
  res$cpu <- cpu_seconds
  res$load <- scan("/proc/loadavg", quiet = TRUE, n = 1)
  saveRDS(res, file.path(dir, sprintf("%s-%s.rds", corpus, fit)))
}

# Share of word w's training tokens in topic j (bench/keywords.R).
seed_share <- function(res, x, word, j) {
  col <- x[, word]
  d <- which(col > 0)
  th <- res$theta[d, , drop = FALSE]
  p <- th %*% res$phi[, word]
  sum(col[d] * th[, j] * res$phi[j, word] / p) / sum(col[d])
}

report <- function(dir) {
  source(file.path("bench", "common", "header.R"))
  suppressPackageStartupMessages(library(quillmere))
  bench_header(c("seededlda", "keyATM", "quanteda"))
  for (corpus in c("inaugural", "bills", "sotu")) {
    cp <- lever_corpus(corpus)
    x <- cp$train_x
    files <- file.path(dir, sprintf("%s-%s.rds", corpus, all_fits))
    fits <- all_fits[file.exists(files)]
    if (length(fits) == 0) next
    res <- lapply(stats::setNames(files[file.exists(files)], fits), readRDS)
    cat(sprintf("\n==== %s: %d training documents, %d tokens, %d terms, k = %d ====\n",
                corpus, nrow(x), sum(x), ncol(x), cp$k))
    for (t in names(cp$terms)) {
      cat(sprintf("  %s: %s\n", t, paste(cp$terms[[t]], collapse = " ")))
    }
    # An unseeded fit's theme topic: the one holding most of its words'
    # tokens (the most favourable match).
    seeded_of <- function(r) {
      if (!is.null(r$seeded)) return(r$seeded)
      vapply(cp$terms, function(w) {
        which.max(r$phi[, w, drop = FALSE] %*% Matrix::colSums(x[, w, drop = FALSE]))
      }, 1L)
    }
    n_d <- Matrix::rowSums(x)
    tm <- cp$train_time
    tot <- as.vector(rowsum(n_d, tm))
    rows <- lapply(fits, function(f) {
      r <- res[[f]]
      js <- seeded_of(r)
      share <- lapply(seq_along(cp$terms), function(i) {
        vapply(cp$terms[[i]], function(w) seed_share(r, x, w, js[i]), 1)
      })
      theme_share <- vapply(share, mean, 1)
      # Each theme topic's share of the text over time against its
      # keywords' share of the tokens.
      curve_cor <- vapply(seq_along(cp$terms), function(i) {
        topic <- as.vector(rowsum(r$theta[, js[i]] * n_d, tm)) / tot
        kw <- as.vector(rowsum(Matrix::rowSums(x[, cp$terms[[i]], drop = FALSE]), tm)) / tot
        stats::cor(topic, kw)
      }, 1)
      list(summary = data.frame(
        fit = f, seconds = round(r$seconds, 1), sweeps = r$sweeps,
        perplexity = round(r$perplexity), mean = round(r$perplexity_mean),
        word_mean = round(mean(unlist(share)), 3),
        word_min = round(min(unlist(share)), 3),
        theme_min = round(min(theme_share), 3),
        themes_090 = sum(theme_share >= 0.9),
        curve_cor = round(stats::median(curve_cor), 2)),
        theme = stats::setNames(round(theme_share, 2), names(cp$terms)),
        curve = stats::setNames(round(curve_cor, 2), names(cp$terms)),
        words = share)
    })
    cat("\nseconds (wall), sweeps, held-out perplexity final / mean, seed-word share (mean, min over words, min over themes, themes >= 0.9), median curve correlation\n")
    print(do.call(rbind, lapply(rows, `[[`, "summary")), row.names = FALSE)
    cat("\nmean share of each theme's seed words in its topic\n")
    print(do.call(rbind, lapply(stats::setNames(rows, fits), `[[`, "theme")))
    cat("\ncorrelation over time of each theme topic's share with its keywords' share\n")
    print(do.call(rbind, lapply(stats::setNames(rows, fits), `[[`, "curve")))
    cat("\nper seed word (fits in columns)\n")
    w <- do.call(cbind, lapply(rows, function(r) round(unlist(r$words), 2)))
    colnames(w) <- fits
    print(w)
  }
}

switch(args[1],
  job = job(args[2], args[3], args[4]),
  report = report(args[2]),
  stop("usage: job <corpus> <fit> <dir> | report <dir>"))
