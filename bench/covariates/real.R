# Effects of a categorical covariate on real corpora the package does not
# ship, beside stm's estimateEffect(): quillmere's qm_fit() then
# qm_effect(), against stm's usual workflow, stm(prevalence = ~ covariate)
# then estimateEffect(), at the same k. Topics are matched one to one by
# the cosine of their word distributions (clue's Hungarian assignment);
# for each matched pair, the covariate's coefficient from both.
# Run from the package root:
#   Rscript bench/covariates/real.R <corpus> [lib] > bench/covariates/real-<corpus>.out
# corpus: "poliblog" (stm's poliblog5k, rating) or "inaugural" (quanteda's
# inaugural addresses as paragraphs, the president's party).
args <- commandArgs(TRUE)
corpus <- args[1]
if (length(args) >= 2) .libPaths(c(args[2], .libPaths()))
suppressMessages({
  library(quillmere)
  library(stm)
  library(quanteda)
})
k <- 20L
options(width = 150)
cat("# command: Rscript bench/covariates/real.R", paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("# R ", R.version$major, ".", R.version$minor, ", quillmere ",
    format(packageVersion("quillmere")), ", stm ", format(packageVersion("stm")),
    ", quanteda ", format(packageVersion("quanteda")), ", clue ",
    format(packageVersion("clue")), "\n", sep = "")

if (corpus == "poliblog") {
  data(poliblog5k, package = "stm")
  docs <- poliblog5k.docs
  vocab <- poliblog5k.voc
  meta <- poliblog5k.meta
  meta$rating <- factor(meta$rating)
  time <- meta$day
  formula <- ~ rating
  term <- "ratingLiberal"
  x <- list(documents = docs, vocab = vocab)
  what <- "poliblog5k: 5000 posts of 2008, rating Conservative / Liberal, time = day"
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
  meta <- docvars(d)
  time <- meta$Year
  formula <- ~ party
  term <- "partyRepublican"
  s <- convert(d, to = "stm")
  docs <- s$documents
  vocab <- s$vocab
  x <- d
  what <- sprintf(paste0("inaugural addresses as paragraphs: %d paragraphs ",
                         "of at least 5 tokens, %d terms; party Democratic ",
                         "/ Republican / other, time = year"), ndoc(d),
                  nfeat(d))
} else stop("corpus must be \"poliblog\" or \"inaugural\"")
cat("#", what, "; k =", k, "\n")

set.seed(1)
t_qm <- system.time(fit <- qm_fit(x, time, k = k, verbose = FALSE))[["elapsed"]]
set.seed(2)
eff <- qm_effect(fit, formula, meta, n_draws = 25)
set.seed(3)
t_stm <- system.time(sfit <- stm(docs, vocab, K = k, prevalence = formula,
                                 data = meta, init.type = "Spectral",
                                 verbose = FALSE))[["elapsed"]]
# stm without the covariate in its prior, as quillmere's fit is: whether
# a difference comes from the model of prevalence or from the topics.
set.seed(3)
t_stm0 <- system.time(sfit0 <- stm(docs, vocab, K = k, init.type = "Spectral",
                                   verbose = FALSE))[["elapsed"]]
qtab <- as.data.frame(eff)
qtab <- qtab[qtab$term == term, ]
# The composition's mean against least squares on the posterior means.
naive <- coef(lm(stats::update(formula, fit$theta ~ .), meta))[term, ]
cat(sprintf(paste0("# quillmere's estimates against least squares on the ",
                   "posterior mean proportions: largest difference %.5f\n"),
            max(abs(qtab$estimate - naive))))
compare <- function(sfit, name) {
  set.seed(4)
  seff <- estimateEffect(stats::update(formula, 1:20 ~ .), sfit, meta,
                         nsims = 25)
  ssum <- summary(seff)
  sphi <- exp(sfit$beta$logbeta[[1]])
  colnames(sphi) <- vocab
  common <- intersect(fit$vocab, vocab)
  a <- fit$phi[, common]
  b <- sphi[, common]
  cosine <- (a %*% t(b)) / outer(sqrt(rowSums(a^2)), sqrt(rowSums(b^2)))
  match <- as.integer(clue::solve_LSAP(cosine, maximum = TRUE))
  out <- data.frame(
    topic = seq_len(k), stm_topic = match,
    cosine = cosine[cbind(seq_len(k), match)],
    # How alike the two fits' proportions of the pair are, document by
    # document.
    theta_cor = vapply(seq_len(k), function(i) {
      stats::cor(fit$theta[, i], sfit$theta[, match[i]])
    }, 1),
    label = qtab$label,
    quillmere = qtab$estimate, quillmere_se = qtab$std.error,
    stm = vapply(match, function(j) ssum$tables[[j]][term, "Estimate"], 1),
    stm_se = vapply(match, function(j) ssum$tables[[j]][term, "Std. Error"], 1)
  )
  out$agree <- sign(out$quillmere) == sign(out$stm)
  sig <- abs(out$quillmere / out$quillmere_se) > 1.96 |
    abs(out$stm / out$stm_se) > 1.96
  good <- out$cosine >= 0.5
  cat(sprintf("\n## against %s; coefficient %s (difference in expected proportion)\n",
              name, term))
  print(out[order(-out$cosine), ], digits = 3, row.names = FALSE)
  cat(sprintf(paste0("matched pairs with cosine >= 0.5: %d of %d; median ",
                     "correlation of their documents' proportions %.2f\n"),
              sum(good), k, stats::median(out$theta_cor[good])))
  for (set in list(list("all pairs", rep(TRUE, k)),
                   list("cosine >= 0.5", good),
                   list("cosine >= 0.5 and either significant", good & sig))) {
    i <- set[[2]]
    cat(sprintf("%-40s n = %2d  signs agree %.2f  correlation of sizes %.3f\n",
                set[[1]], sum(i), mean(out$agree[i]),
                if (sum(i) > 2) stats::cor(out$quillmere[i], out$stm[i]) else NA))
  }
}
compare(sfit, "stm(prevalence = formula)")
compare(sfit0, "stm() without prevalence")
cat(sprintf(paste0("\nfit time: quillmere qm_fit %.1f s (%d sweeps), ",
                   "stm(prevalence) %.1f s (%d EM iterations), stm() %.1f s ",
                   "(%d EM iterations)\n"), t_qm, as.integer(fit$n_iter), t_stm,
            length(sfit$convergence$bound), t_stm0,
            length(sfit0$convergence$bound)))
