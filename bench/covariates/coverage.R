# Coverage of qm_effect()'s intervals over repeated plantings: corpora drawn
# with known covariate effects on the topics' expected proportions
# (tests/testthat/helper-covariates.R), each fitted and its effects
# estimated; how often the 90 % intervals hold the planted values.
# Run from the package root:
#   Rscript bench/covariates/coverage.R [lib [doc_length [n_rep [prior]]]] \
#     > bench/covariates/coverage[-<doc_length>][-prior].out
# With "prior" as the fourth argument the covariates are also in the fit's
# document prior, qm_fit(prevalence = ~ group + x).
args <- commandArgs(TRUE)
if (length(args) >= 1) .libPaths(c(args[1], .libPaths()))
doc_length <- if (length(args) >= 2) as.integer(args[2]) else 50L
suppressMessages(library(quillmere))
source("tests/testthat/helper-covariates.R")
n_rep <- if (length(args) >= 3) as.integer(args[3]) else 50L
in_prior <- length(args) >= 4 && args[4] == "prior"
level <- 0.9
cat("# command: Rscript bench/covariates/coverage.R", paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE), "\n")
cat("# date:", format(Sys.time(), "%Y-%m-%d %H:%M %Z"), "\n")
cat("# R ", R.version$major, ".", R.version$minor, ", quillmere ",
    format(packageVersion("quillmere")), "\n", sep = "")
cat(sprintf(paste0("# %d plantings: 2000 documents of %d tokens, 3 topics, ",
                   "concentration 5, purity 0.97; qm_fit(k = 3, n_iter = 150%s), ",
                   "qm_effect(~ group + x, n_draws = 50), %g %% intervals\n"),
            n_rep, doc_length,
            if (in_prior) ", prevalence = ~ group + x" else "", 100 * level))
rows <- list()
for (r in seq_len(n_rep)) {
  set.seed(1000 + r)
  p <- covariate_corpus(doc_length = doc_length)
  fit <- suppressWarnings(qm_fit(p$counts, p$time, k = 3, n_iter = 150,
                                 verbose = FALSE,
                                 prevalence = if (in_prior) ~ group + x,
                                 data = if (in_prior) p$data))
  m <- covariate_match(fit, p)
  if (anyDuplicated(m)) next
  eff <- qm_effect(fit, ~ group + x, p$data, topics = m, n_draws = 50)
  tab <- as.data.frame(eff, level = level)
  tab$planted <- c(rbind(p$effects$base, p$effects$groupb, p$effects$x))
  tab$realised <- as.vector(coef(lm(p$theta ~ group + x, p$data)))
  tab$rep <- r
  tab$planted_topic <- rep(1:3, each = 3)
  rows[[length(rows) + 1]] <- tab
}
all <- do.call(rbind, rows)
all$covers <- all$conf.low <= all$planted & all$planted <= all$conf.high
all$covers_realised <- all$conf.low <= all$realised &
  all$realised <= all$conf.high
cat(sprintf("# plantings with all three topics recovered: %d of %d\n",
            length(rows), n_rep))
by_term <- aggregate(cbind(covers, covers_realised,
                           ratio = estimate / planted,
                           width = conf.high - conf.low) ~
                       term + planted_topic, data = all, FUN = mean)
by_term$sd_estimate <- aggregate(estimate ~ term + planted_topic, all,
                                 stats::sd)$estimate
by_term$mean_se <- aggregate(std.error ~ term + planted_topic, all,
                             mean)$std.error
print(by_term, digits = 3, row.names = FALSE)
slopes <- all$term != "(Intercept)"
cat(sprintf(paste0("\ncoverage of the planted effects (group and x, %d ",
                   "intervals): %.3f; of all coefficients: %.3f; of the ",
                   "realised regression coefficients: %.3f\n"),
            sum(slopes), mean(all$covers[slopes]), mean(all$covers),
            mean(all$covers_realised)))
cat(sprintf("signs right: %.3f; |estimate / planted - 1| < 0.2: %.3f\n",
            mean(sign(all$estimate[slopes]) == sign(all$planted[slopes])),
            mean(abs(all$estimate[slopes] / all$planted[slopes] - 1) < 0.2)))
