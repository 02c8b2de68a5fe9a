# Calibration of qm_predict_time()'s evidence rule m = (n_d / c)^p for the
# averaged fold-in (the last 50 of 100 sweeps of 4 chains, predict()'s
# default). Uses the fits of bench/dating/dating-fit.R at time_weight = 10 (every
# tenth address of the bundled corpus held out whole; every tenth blog
# post):
#   Rscript bench/dating/dating-fit.R /tmp/quillmere-dating 5 10
#   Rscript bench/dating/dating-calibrate.R /tmp/quillmere-dating 4 > bench/dating/dating-calibrate.out
# Each fit's held-out paragraphs, whole addresses and blog posts are folded
# in once (fold-in seed 1) and cached; the rules are then compared on the
# same proportions. A rule is chosen on the fits of seeds 1-2 and reported
# on the fit of seed 3, which played no part in the choice. Figures are
# written up in bench/dating/dating.md.
args <- commandArgs(trailingOnly = TRUE)
fit_dir <- if (length(args) >= 1) args[1] else "/tmp/quillmere-dating"
cores <- if (length(args) >= 2) as.integer(args[2]) else 4L
weight <- 10
suppressPackageStartupMessages({
  library(quillmere)
  library(Matrix)
})
source(file.path("bench", "dating", "dating-setup.R"))
source(file.path("bench", "common", "header.R"))
bench_header("stm")

# Held-out documents of one fit: proportions from the default fold-in,
# lengths (known terms), true stamps (numeric: years or days).
fold_fit <- function(file) {
  cache <- sub("\\.rds$", "-calib-theta.rds", file)
  if (file.exists(cache)) return(readRDS(cache))
  fit <- readRDS(file)
  meta <- fit_meta(file)
  d <- dating_corpus(meta[2])
  # The fit must be of exactly this split's training documents.
  stopifnot(identical(fit$documents, rownames(d$train_x)),
            isTRUE(all.equal(as.numeric(fit$time),
                             as.numeric(d$train_time))))
  fold <- function(x) {
    counts <- quillmere:::align_counts(fit, x)
    set.seed(1)
    theta <- quillmere:::fold_in(fit, counts, rep(NA_real_, nrow(counts)),
                                 100L, 50L, 1L, 4L)
    list(theta = theta, n = as.vector(Matrix::rowSums(counts)))
  }
  sets <- list()
  if (meta[2] == "sotu") {
    p <- fold(d$test_x)
    sets$paragraphs <- c(p, list(truth = as.numeric(d$test_time)))
    units <- unique(d$test_unit)
    whole <- Matrix::fac2sparse(factor(d$test_unit, levels = units)) %*%
      d$test_x
    rownames(whole) <- units
    w <- fold(whole)
    truth <- tapply(as.numeric(d$test_time), d$test_unit, min)
    sets$addresses <- c(w, list(truth = as.vector(truth[as.character(units)])))
  } else {
    b <- fold(d$test_x)
    sets$blog <- c(b, list(truth = as.numeric(d$test_time)))
  }
  out <- list(corpus = meta[2], seed = as.integer(meta[4]), sets = sets)
  saveRDS(out, cache)
  out
}

files <- sort(list.files(fit_dir, pattern = sprintf(
  "^(sotu|blog)-tw%g-s[0-9]+\\.rds$", weight), full.names = TRUE))
folded <- parallel::mclapply(files, fold_fit, mc.cores = cores,
                             mc.preschedule = FALSE)
bad <- vapply(folded, inherits, logical(1), "try-error")
if (any(bad)) stop(folded[bad][[1]])
fits <- lapply(files, readRDS)

# Coverage (stamp within the interval, widened by half the resolution:
# a year, a day), median width and error of one set at evidence m.
score <- function(fit, s, m, level) {
  post <- quillmere:::date_documents(fit, s$theta, m, 512L, level)
  num <- function(u) as.numeric(quillmere:::unit_to_number(fit$time_scale, u))
  lo <- num(post$lower)
  hi <- num(post$upper)
  c(cover = mean(lo - 0.5 <= s$truth & s$truth <= hi + 0.5),
    width = median(hi - lo),
    mae = mean(abs(num(post$median) - s$truth)))
}

# Every rule on every set of every fit, at levels 0.5 and 0.9. A rule is
# (c, p); p = 0 stands for a constant m = c.
rules <- rbind(
  expand.grid(c = c(2, 5, 10, 15, 20, 30, 50), p = c(0.2, 0.25, 0.3, 1 / 3,
                                                     0.4, 0.5)),
  data.frame(c = c(0.5, 0.75, 1, 1.5, 2, 3, 4, 5, 6, 8), p = 0))
evidence_of <- function(n, c, p) {
  if (p == 0) rep(c, length(n)) else (pmax(n, 1) / c)^p
}
run_rules <- function(i) {
  f <- folded[[i]]
  fit <- fits[[i]]
  rows <- list()
  for (nm in names(f$sets)) {
    s <- f$sets[[nm]]
    for (r in seq_len(nrow(rules))) {
      m <- evidence_of(s$n, rules$c[r], rules$p[r])
      for (level in c(0.5, 0.9)) {
        sc <- score(fit, s, m, level)
        rows[[length(rows) + 1]] <- data.frame(
          seed = f$seed, set = nm, c = rules$c[r], p = rules$p[r],
          level = level, cover = sc[["cover"]], width = sc[["width"]],
          mae = sc[["mae"]], n_docs = length(s$n), median_n = median(s$n))
      }
    }
  }
  do.call(rbind, rows)
}
res <- do.call(rbind, parallel::mclapply(seq_along(folded), run_rules,
                                         mc.cores = cores))
saveRDS(res, file.path(fit_dir, "dating-calibrate.rds"))
options(width = 200)
set_names <- c("paragraphs", "addresses", "blog")

wide <- function(d, what) {
  d$key <- paste0(substr(d$set, 1, 4), "_", what, "_", d$level * 100)
  stats::reshape(d[c("c", "p", "key", what)], idvar = c("c", "p"),
                 timevar = "key", direction = "wide")
}
summarise <- function(d) {
  a <- aggregate(cbind(cover, width, mae) ~ set + c + p + level, d, mean)
  out <- NULL
  for (what in c("cover", "width")) {
    w <- wide(a, what)
    names(w) <- sub(paste0("^", what, "\\."), "", names(w))
    out <- if (is.null(out)) w else merge(out, w, by = c("c", "p"))
  }
  mae <- a[a$set == "addresses" & a$level == 0.9, c("c", "p", "mae")]
  names(mae)[3] <- "addr_mae"
  out <- merge(out, mae, by = c("c", "p"))
  # Squared distance from nominal over the three sets and two levels.
  dev <- 0
  for (s in substr(set_names, 1, 4)) for (l in c(50, 90)) {
    dev <- dev + (out[[paste0(s, "_cover_", l)]] - l / 100)^2
  }
  out$rms_dev <- sqrt(dev / 6)
  out[order(out$p, out$c), ]
}

cat("Constant m: coverage and median width by set, means over seeds 1-3\n")
print(summarise(res[res$p == 0, ]), digits = 3, row.names = FALSE)

choose <- summarise(res[res$seed %in% 1:2, ])
cat("\nRules (n/c)^p chosen on seeds 1-2 (sorted by rms deviation of the",
    "coverages from nominal):\n")
rul <- choose[choose$p > 0, ]
print(head(rul[order(rul$rms_dev), ], 15), digits = 3, row.names = FALSE)
best <- rul[which.min(rul$rms_dev), c("c", "p")]
cat(sprintf("\nChosen on seeds 1-2: c = %g, p = %.3f\n", best$c, best$p))

report <- summarise(res[res$seed == 3, ])
cat("\nSeed 3 (not used in the choice): current rule (30, 1/3) and chosen\n")
keep <- (abs(report$c - 30) < 1e-9 & abs(report$p - 1 / 3) < 1e-9) |
  (abs(report$c - best$c) < 1e-9 & abs(report$p - best$p) < 1e-9)
print(report[keep, ], digits = 3, row.names = FALSE)
cat("\nAll seeds: current rule and chosen\n")
all <- summarise(res)
keep <- (abs(all$c - 30) < 1e-9 & abs(all$p - 1 / 3) < 1e-9) |
  (abs(all$c - best$c) < 1e-9 & abs(all$p - best$p) < 1e-9)
print(all[keep, ], digits = 3, row.names = FALSE)

# Coverage of the paragraphs by length (the rule's slope is set by how
# coverage moves with n_d within a set as much as between sets).
cat("\nParagraphs by length, 90 % coverage, seeds 1-3 (current | chosen):\n")
for (rule in list(c(30, 1 / 3), unlist(best))) {
  cov <- NULL
  for (i in seq_along(folded)) {
    s <- folded[[i]]$sets$paragraphs
    if (is.null(s)) next
    m <- evidence_of(s$n, rule[1], rule[2])
    post <- quillmere:::date_documents(fits[[i]], s$theta, m, 512L, 0.9)
    num <- function(u) {
      as.numeric(quillmere:::unit_to_number(fits[[i]]$time_scale, u))
    }
    hit <- num(post$lower) - 0.5 <= s$truth & s$truth <= num(post$upper) + 0.5
    bin <- cut(s$n, c(0, 15, 30, 60, 120, Inf))
    cov <- rbind(cov, data.frame(bin = bin, hit = hit))
  }
  print(cbind(rule = sprintf("(%g, %.3f)", rule[1], rule[2]),
              aggregate(hit ~ bin, cov, function(h) round(mean(h), 3)),
              n = as.vector(table(cov$bin))), row.names = FALSE)
}

# The package's defaults (the rule in R/dating.R) by fit: the 24 addresses
# folded in whole (fold-in seed 1, as above), the addresses dated from
# their paragraphs with `group` (folded in together, seed 2), and from the
# paragraphs' proportions pooled by address (averaged by length).
cat("\nPackage defaults by fit, whole addresses (seed 1), group = address",
    "(seed 2), proportions pooled by address:\n")
by_fit <- NULL
for (i in seq_along(folded)) {
  if (folded[[i]]$corpus != "sotu") next
  fit <- fits[[i]]
  d <- dating_corpus("sotu")
  units <- unique(d$test_unit)
  truth <- folded[[i]]$sets$addresses$truth
  whole <- Matrix::fac2sparse(factor(d$test_unit, levels = units)) %*% d$test_x
  rownames(whole) <- units
  hit <- function(r) mean(r$lower - 0.5 <= truth & truth <= r$upper + 0.5)
  for (level in c(0.5, 0.9)) {
    set.seed(1)
    a <- suppressMessages(qm_predict_time(fit, whole, level = level))
    set.seed(2)
    b <- suppressMessages(qm_predict_time(fit, d$test_x, group = d$test_unit,
                                          level = level))
    # As qm_predict_time(proportions = , group = ) with the paragraphs'
    # own lengths as weights (given proportions alone, it must assume the
    # median training length for each).
    para <- folded[[i]]$sets$paragraphs
    merged <- quillmere:::merge_groups(para$theta, para$n, d$test_unit)
    pp <- quillmere:::date_documents(
      fit, merged$proportions,
      quillmere:::dating_evidence(fit, merged$lengths, length(units), NULL),
      512L, level)
    pr <- lapply(pp[c("median", "lower", "upper")], function(u) {
      as.numeric(quillmere:::unit_to_number(fit$time_scale, u))
    })
    names(pr) <- c("time", "lower", "upper")
    by_fit <- rbind(by_fit, data.frame(
      seed = folded[[i]]$seed, level = level,
      whole_mae = mean(abs(a$time - truth)), whole_cover = hit(a),
      whole_width = median(a$upper - a$lower),
      group_mae = mean(abs(b$time - truth)), group_cover = hit(b),
      group_vs_whole = mean(abs(a$time - b$time)),
      pooled_mae = mean(abs(pr$time - truth)), pooled_cover = hit(pr),
      pooled_width = median(pr$upper - pr$lower)))
  }
}
print(by_fit, digits = 3, row.names = FALSE)
print(aggregate(. ~ level, by_fit[-1], mean), digits = 3, row.names = FALSE)
