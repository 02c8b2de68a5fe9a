# Held-out dating, perplexity and coherence by time_weight, on the bundled
# State of the Union corpus (every tenth address held out whole) and on
# stm's poliblog5k (2008 blog posts; every tenth post held out), against a
# ridge regression of the time stamp on the words (glmnet) and against
# time ignored (time_weight = 0). Perplexity is qm_perplexity() (document
# completion of the held-out documents), coherence the mean UMass
# coherence and NPMI of qm_quality() over the training documents. Fit the
# models first:
#   Rscript bench/dating/dating-fit.R /tmp/quillmere-dating 6
#   Rscript bench/dating/dating.R /tmp/quillmere-dating 6 > bench/dating/dating.out
# Figures are written up in bench/dating/dating.md.
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- if (length(args) >= 1) args[1] else "/tmp/quillmere-dating"
cores <- if (length(args) >= 2) as.integer(args[2]) else 6L
suppressPackageStartupMessages({
  library(quillmere)
  library(Matrix)
})
source(file.path("bench", "dating", "dating-setup.R"))
source(file.path("bench", "common", "header.R"))
bench_header(c("stm", "glmnet"))
level <- 0.9

# The estimate used before: the mode of the mixture of the topics' Beta
# densities on a 512-point grid over (0, 1).
mixture_mode <- function(fit, theta) {
  grid <- (seq_len(512) - 0.5) / 512
  dens <- quillmere:::beta_density(fit$psi[, "a"], fit$psi[, "b"], grid)
  grid[max.col(theta %*% t(dens), ties.method = "first")]
}

evaluate <- function(file) {
  fit <- readRDS(file)
  meta <- fit_meta(file)
  d <- dating_corpus(meta[2])
  per_year <- if (meta[2] == "sotu") 1 else 1  # days for the blog corpus
  truth_doc <- as.numeric(d$test_time)
  set.seed(1)
  theta <- suppressMessages(predict(fit, d$test_x))
  lengths <- rowSums(d$test_x[, colnames(d$test_x) %in% fit$vocab])
  m_default <- quillmere:::dating_evidence(fit, lengths, nrow(theta), NULL)
  ms <- c(0.5, 1, 2, 3, 5)
  date <- function(theta, m) {
    quillmere:::date_documents(fit, theta, m, 512L, level)
  }
  err <- function(est_unit, truth) mean(abs(year_of(fit, est_unit) - truth))
  cover <- function(s, truth) interval_cover(fit, s, truth)
  width <- function(s) interval_width(fit, s)
  s_doc <- date(theta, m_default)
  row <- data.frame(corpus = meta[2], time_weight = as.numeric(meta[3]),
                    seed = as.integer(meta[4]), seconds = fit$seconds,
                    doc_mae = err(s_doc$median, truth_doc),
                    doc_mae_old = err(mixture_mode(fit, theta), truth_doc),
                    doc_cover = cover(s_doc, truth_doc),
                    doc_width = width(s_doc))
  # Coverage of paragraphs (posts) at other amounts of evidence.
  for (m in ms) {
    s <- date(theta, rep(m, length(lengths)))
    row[[sprintf("cover_m%g", m)]] <- cover(s, truth_doc)
    row[[sprintf("mae_m%g", m)]] <- err(s$median, truth_doc)
  }
  if (meta[2] == "sotu") {
    units <- unique(d$test_unit)
    truth_unit <- tapply(truth_doc, d$test_unit, min)[as.character(units)]
    whole <- Matrix::fac2sparse(factor(d$test_unit, levels = units)) %*%
      d$test_x
    rownames(whole) <- units
    set.seed(1)
    theta_whole <- suppressMessages(predict(fit, whole))
    len_whole <- rowSums(whole[, colnames(whole) %in% fit$vocab])
    s_whole <- date(theta_whole,
                    quillmere:::dating_evidence(fit, len_whole, length(units),
                                                NULL))
    merged <- quillmere:::merge_groups(theta, lengths, d$test_unit)
    s_pool <- date(merged$proportions,
                   quillmere:::dating_evidence(fit, merged$lengths,
                                               length(units), NULL))
    for (m in ms) {
      s <- date(theta_whole, rep(m, length(len_whole)))
      row[[sprintf("wcover_m%g", m)]] <- cover(s, truth_unit)
      row[[sprintf("wmae_m%g", m)]] <- err(s$median, truth_unit)
      row[[sprintf("wwidth_m%g", m)]] <- width(s)
    }
    # The same addresses folded in again with another seed: how far the
    # fold-in's own randomness moves the estimate.
    set.seed(2)
    theta_again <- suppressMessages(predict(fit, whole))
    s_again <- date(theta_again,
                    quillmere:::dating_evidence(fit, len_whole, length(units),
                                                NULL))
    row$whole_vs_reseeded <- mean(abs(year_of(fit, s_again$median) -
                                        year_of(fit, s_whole$median)))
    row$whole_mae <- err(s_whole$median, truth_unit)
    row$whole_mae_old <- err(mixture_mode(fit, theta_whole), truth_unit)
    row$whole_cover <- cover(s_whole, truth_unit)
    row$whole_width <- width(s_whole)
    row$pooled_mae <- err(s_pool$median, truth_unit)
    row$pooled_vs_whole <- mean(abs(year_of(fit, s_pool$median) -
                                      year_of(fit, s_whole$median)))
    row$pooled_cover <- cover(s_pool, truth_unit)
    row$pooled_width <- width(s_pool)
  }
  set.seed(1)
  row$perplexity <- as.numeric(suppressMessages(qm_perplexity(fit, d$test_x)))
  q <- qm_quality(fit, d$train_x)
  row$coherence <- mean(q$coherence)
  row$npmi <- mean(q$npmi)
  tt <- qm_topic_time(fit)
  row$n_spike <- sum(tt$shape == "spike")
  row$narrow_share <- sum(tt$share[tt$sd < if (meta[2] == "sotu") 5 else 7])
  row
}

ridge <- function(name) {
  d <- dating_corpus(name)
  norm <- function(x) Diagonal(x = 1 / pmax(rowSums(x), 1)) %*% x
  set.seed(1)
  cv <- glmnet::cv.glmnet(norm(d$train_x), as.numeric(d$train_time),
                          alpha = 0, nfolds = 5)
  pred <- as.numeric(predict(cv, norm(d$test_x), s = "lambda.min"))
  span <- range(as.numeric(d$train_time))
  out <- data.frame(corpus = name,
                    doc_mae = mean(abs(pmin(pmax(pred, span[1]), span[2]) -
                                         as.numeric(d$test_time))))
  if (name == "sotu") {
    units <- unique(d$test_unit)
    truth <- tapply(as.numeric(d$test_time), d$test_unit, min)[as.character(units)]
    whole <- Matrix::fac2sparse(factor(d$test_unit, levels = units)) %*% d$test_x
    pw <- as.numeric(predict(cv, norm(whole), s = "lambda.min"))
    out$whole_mae <- mean(abs(pmin(pmax(pw, span[1]), span[2]) - truth))
    # Trained on whole addresses instead of paragraphs.
    tr_units <- unique(quillmere::sotu_docs$address[
      !quillmere::sotu_docs$address %in% units])
    meta <- quillmere::sotu_docs
    tr <- meta$address %in% tr_units
    tw <- Matrix::fac2sparse(factor(meta$address[tr], levels = tr_units)) %*%
      quillmere::sotu_dtm[tr, ]
    ty <- tapply(meta$year[tr], meta$address[tr], min)[as.character(tr_units)]
    set.seed(1)
    cv2 <- glmnet::cv.glmnet(norm(tw), as.numeric(ty), alpha = 0, nfolds = 10)
    pw2 <- as.numeric(predict(cv2, norm(whole), s = "lambda.min"))
    out$whole_mae_address_trained <- mean(abs(pmin(pmax(pw2, span[1]),
                                                   span[2]) - truth))
  }
  out
}

files <- sort(list.files(fit_dir, pattern = "^(sotu|blog)-.*\\.rds$",
                         full.names = TRUE))
rows <- parallel::mclapply(files, evaluate, mc.cores = cores,
                           mc.preschedule = FALSE)
bad <- vapply(rows, inherits, logical(1), "try-error")
if (any(bad)) print(rows[bad])
all_names <- unique(unlist(lapply(rows[!bad], names)))
res <- do.call(rbind, lapply(rows[!bad], function(r) {
  r[setdiff(all_names, names(r))] <- NA
  r[all_names]
}))
res <- res[order(res$corpus, res$time_weight, res$seed), ]
saveRDS(res, file.path(fit_dir, "dating-results.rds"))
options(width = 200)
print(res, digits = 3, row.names = FALSE)
cat("\nMeans over seeds:\n")
num <- setdiff(names(res), c("corpus", "time_weight", "seed"))
agg <- aggregate(res[num], res[c("corpus", "time_weight")], mean)
print(agg, digits = 3, row.names = FALSE)
cat("\nRange over seeds of the whole-address error:\n")
print(aggregate(whole_mae ~ corpus + time_weight, res,
                function(v) diff(range(v))), digits = 3, row.names = FALSE)
cat("\nRidge regression (glmnet, alpha = 0):\n")
rr <- lapply(intersect(c("sotu", "blog"), unique(res$corpus)), ridge)
print(rr)
