# Covariates in the document prior on real corpora the package does not
# ship: qm_fit(prevalence = ~ covariate) beside stm(prevalence = ~
# covariate) on the same training documents, with every fifth unit (a
# post; an address with all its paragraphs) held out whole.
# - effects: qm_effect() on the fit with covariates, and on the fit without
#   them, against estimateEffect() on stm's fit, topics matched one to one
#   by the cosine of their word distributions (clue's Hungarian
#   assignment): agreement of signs and correlation of sizes;
# - held-out perplexity (document completion, qm_perplexity()) of the fit
#   with covariates (the held-out documents' own covariates, and without
#   them: the average prior) and of the fit without;
# - time to fit, both packages.
# Run from the package root:
#   Rscript bench/covariates/prior-real.R <corpus> [lib [seed]] > bench/covariates/prior-real-<corpus>[-<seed>].out
# seed (default 1) seeds both quillmere fits; stm's fit is seeded alike
# whatever it is.
# corpus: "poliblog" (stm's poliblog5k, rating) or "inaugural" (quanteda's
# inaugural addresses as paragraphs, the president's party).
args <- commandArgs(TRUE)
corpus <- args[1]
if (length(args) >= 2) .libPaths(c(args[2], .libPaths()))
seed <- if (length(args) >= 3) as.integer(args[3]) else 1L
suppressMessages({
  library(quillmere)
  library(stm)
  library(quanteda)
})
k <- 20L
options(width = 150)
cat("# command: Rscript bench/covariates/prior-real.R", paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("# R ", R.version$major, ".", R.version$minor, ", quillmere ",
    format(packageVersion("quillmere")), ", stm ", format(packageVersion("stm")),
    ", quanteda ", format(packageVersion("quanteda")), ", clue ",
    format(packageVersion("clue")), "\n", sep = "")

if (corpus == "poliblog") {
  data(poliblog5k, package = "stm")
  meta <- poliblog5k.meta
  meta$rating <- factor(meta$rating)
  source(file.path("bench", "common", "corpora.R"))
  d <- as.dfm(poliblog5k_counts()$x)
  docvars(d, "rating") <- meta$rating
  time <- meta$day
  formula <- ~ rating
  term <- "ratingLiberal"
  unit <- seq_len(ndoc(d))
  what <- "poliblog5k: 5000 posts of 2008, rating Conservative / Liberal, time = day; every fifth post held out"
} else if (corpus == "inaugural") {
  paras <- corpus_reshape(data_corpus_inaugural, "paragraphs")
  d <- dfm(tokens(paras, remove_punct = TRUE, remove_numbers = TRUE))
  d <- dfm_remove(d, stopwords("en"))
  d <- dfm_trim(d, min_docfreq = 5)
  d <- d[ntoken(d) >= 5, ]
  party <- docvars(d, "Party")
  docvars(d, "party") <- factor(ifelse(party %in% c("Democratic", "Republican"),
                                       as.character(party), "other"),
                                levels = c("Democratic", "Republican", "other"))
  time <- docvars(d, "Year")
  formula <- ~ party
  term <- "partyRepublican"
  unit <- match(docid(d), unique(docid(d)))
  what <- sprintf(paste0("inaugural addresses as paragraphs: %d paragraphs ",
                         "of at least 5 tokens, %d terms; party Democratic ",
                         "/ Republican / other, time = year; every fifth ",
                         "address held out"), ndoc(d), nfeat(d))
} else stop("corpus must be \"poliblog\" or \"inaugural\"")
cat("#", what, "; k =", k, "\n")

held <- unit %% 5 == 0
train <- d[!held, ]
train <- train[, colSums(train) > 0]
test <- dfm_match(d[held, ], featnames(train))
meta_train <- docvars(train)
meta_test <- docvars(test)
cat(sprintf("# training: %d documents; held out: %d documents of %d units\n",
            ndoc(train), ndoc(test), length(unique(unit[held]))))

set.seed(seed)
t_cov <- system.time(fit_cov <- qm_fit(train, time[!held], k = k,
                                       prevalence = formula,
                                       calibrate = FALSE))[["elapsed"]]
set.seed(seed)
t_plain <- system.time(fit_plain <- qm_fit(train, time[!held], k = k,
                                           calibrate = FALSE))[["elapsed"]]
s_train <- convert(train, to = "stm")
set.seed(3)
t_stm <- system.time(sfit <- stm(s_train$documents, s_train$vocab, K = k,
                                 prevalence = formula, data = meta_train,
                                 init.type = "Spectral",
                                 verbose = FALSE))[["elapsed"]]
set.seed(4)
seff <- summary(estimateEffect(stats::update(formula, 1:20 ~ .), sfit,
                               meta_train, nsims = 25))

compare <- function(fit, name) {
  set.seed(2)
  qtab <- as.data.frame(qm_effect(fit, formula, meta_train, n_draws = 25))
  qtab <- qtab[qtab$term == term, ]
  sphi <- exp(sfit$beta$logbeta[[1]])
  colnames(sphi) <- s_train$vocab
  common <- intersect(fit$vocab, s_train$vocab)
  a <- fit$phi[, common]
  b <- sphi[, common]
  cosine <- (a %*% t(b)) / outer(sqrt(rowSums(a^2)), sqrt(rowSums(b^2)))
  match <- as.integer(clue::solve_LSAP(cosine, maximum = TRUE))
  out <- data.frame(
    topic = seq_len(k), stm_topic = match,
    cosine = cosine[cbind(seq_len(k), match)],
    label = qtab$label,
    quillmere = qtab$estimate, quillmere_se = qtab$std.error,
    stm = vapply(match, function(j) seff$tables[[j]][term, "Estimate"], 1),
    stm_se = vapply(match, function(j) seff$tables[[j]][term, "Std. Error"], 1))
  out$agree <- sign(out$quillmere) == sign(out$stm)
  good <- out$cosine >= 0.5
  cat(sprintf("\n## %s against stm(prevalence = %s); coefficient %s\n", name,
              deparse(formula), term))
  print(out[order(-out$cosine), ], digits = 3, row.names = FALSE)
  for (set in list(list("all pairs", rep(TRUE, k)),
                   list("cosine >= 0.5", good))) {
    i <- set[[2]]
    cat(sprintf("%-20s n = %2d  signs agree %.2f  correlation of sizes %.3f\n",
                set[[1]], sum(i), mean(out$agree[i]),
                if (sum(i) > 2) stats::cor(out$quillmere[i], out$stm[i]) else NA))
  }
}
compare(fit_cov, "qm_fit(prevalence) + qm_effect()")
compare(fit_plain, "qm_fit() without prevalence + qm_effect()")

perp <- function(fit, newdata = test, ...) {
  set.seed(5)
  suppressMessages(as.numeric(qm_perplexity(fit, newdata, time = time[held],
                                            ...)))
}
p_cov <- perp(fit_cov, covariates = meta_test)
bare <- test
docvars(bare) <- NULL
p_avg <- perp(fit_cov, newdata = bare)
p_plain <- perp(fit_plain)
cat(sprintf(paste0("\nheld-out perplexity (document completion, %d documents): ",
                   "with covariates %.2f (average prior instead of their own: ",
                   "%.2f); without covariates %.2f; ratio %.4f\n"),
            ndoc(test), p_cov, p_avg, p_plain, p_cov / p_plain))
cat(sprintf(paste0("fit time: qm_fit(prevalence) %.1f s (%d sweeps), qm_fit() ",
                   "%.1f s (%d sweeps), stm(prevalence) %.1f s (%d EM iterations)\n"),
            t_cov, as.integer(fit_cov$n_iter), t_plain,
            as.integer(fit_plain$n_iter), t_stm,
            length(sfit$convergence$bound)))
