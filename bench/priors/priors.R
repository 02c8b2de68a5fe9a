# Held-out perplexity against wall time: quillmere with fixed and learned
# priors, and stm, topicmodels and seededlda at their defaults, on the
# bundled State of the Union paragraphs and stm's poliblog5k blog posts,
# whole units held out (bench/common/heldout.R). Every model is scored by the same
# document completion (bench/common/completion.R's completion(), which gives the same
# figure as qm_perplexity() for quillmere fits); stm's documents are folded
# in by its own fitNewDocuments(). quillmere fits are also dated
# (qm_predict_time() on the held-out whole addresses, or posts).
#
# Usage, from the package root:
#   Rscript bench/priors/priors.R run <outdir> <cores> [job ...]   jobs in parallel
#   Rscript bench/priors/priors.R job <job> <corpus> <outdir>      one job
#   Rscript bench/priors/priors.R report <outdir> ...              the tables
#   Rscript bench/priors/priors.R report-seeds <outdir> ...        over seeds
# QM_SEED=<n> QM_CHECKPOINTS=<sweeps,...> run a quillmere job from another
# seed, scored at other checkpoints.
# A job writes <outdir>/<job>-<corpus>.rds: one row per checkpoint with
# the fit's cumulative wall seconds (scoring excluded) and its scores.
# quillmere is taken from the library path (R_LIBS), not installed here.
# A job leaves <outdir>/<job>-<corpus>.started and is skipped when that
# file exists (so two queues can share one list), unless RERUN is set.

args <- commandArgs(trailingOnly = TRUE)
source(file.path("bench", "common", "completion.R"))

# Sweeps (iterations) at which a chain is scored.
qm_checkpoints <- as.integer(strsplit(Sys.getenv(
  "QM_CHECKPOINTS", "10,25,50,100,150,200,300,400,600,800,1000"), ",")[[1]])
gibbs_checkpoints <- as.integer(strsplit(Sys.getenv(
  "GIBBS_CHECKPOINTS", "100,250,500,1000,2000"), ",")[[1]])
stm_checkpoints <- c(1L, 2L, 3L, 5L, 8L, 12L, 20L, 30L, 50L, 75L, 100L,
                     150L, 200L, 300L, 500L)
stm_budget <- 1800  # seconds; stm stops at its own convergence before that

# quillmere's seed: QM_SEED (1 unless set); other seeds' files are named
# <job>-<corpus>-s<seed>.rds and reported by `report-seeds`.
fit_seed <- as.integer(Sys.getenv("QM_SEED", "1"))
seed_suffix <- if (fit_seed == 1L) "" else sprintf("-s%d", fit_seed)

# quillmere settings by job name: the fixed defaults of before (alpha =
# 1 / k, beta = 0.01, time_weight = 10), fixed beta = 0.1, and learned
# priors (alpha and beta "learn"; the learning schedule `learn =
# list(burnin, every)` at the package's default unless named) at several
# time weights. Every setting is spelled out, so that the jobs stay what
# they were when the package's defaults change (k is 50 on both corpora).
learned <- list(alpha = "learn", beta = "learn")
qm_settings <- list(
  `qm-default` = list(alpha = 1 / 50, beta = 0.01, time_weight = 10),
  `qm-b0.1-tw0` = list(alpha = 1 / 50, beta = 0.1, time_weight = 0),
  `qm-b0.1-tw10` = list(alpha = 1 / 50, beta = 0.1, time_weight = 10),
  `qm-learn` = c(learned, time_weight = 10),
  `qm-learn-tw0` = c(learned, time_weight = 0),
  `qm-learn-tw5` = c(learned, time_weight = 5),
  `qm-learn-tw20` = c(learned, time_weight = 20),
  `qm-learn-alpha` = list(alpha = "learn", beta = 0.01, time_weight = 10),
  `qm-learn-beta` = list(alpha = 1 / 50, beta = "learn", time_weight = 10),
  `qm-learn-tw2` = c(learned, time_weight = 2),
  `qm-learn-tw3` = c(learned, time_weight = 3),
  `qm-learn-tw4` = c(learned, time_weight = 4),
  `qm-learn-b0e1` = c(learned, time_weight = 3,
                      list(learn = list(burnin = 0, every = 1))),
  `qm-learn-b50e10` = c(learned, time_weight = 3,
                        list(learn = list(burnin = 50, every = 10))),
  `qm-learn-b200e10` = c(learned, time_weight = 3,
                         list(learn = list(burnin = 200, every = 10))),
  `qm-learn-b50e50` = c(learned, time_weight = 3,
                        list(learn = list(burnin = 50, every = 50)))
)

# Held-out dating: sotu's addresses folded in whole, blog posts one by one.
dating <- function(fit, cp) {
  x <- cp$test_x
  truth <- as.numeric(cp$test_time)
  if (cp$name == "sotu") {
    g <- factor(cp$test_unit)
    x <- methods::as(Matrix::fac2sparse(g) %*% cp$test_x, "CsparseMatrix")
    rownames(x) <- levels(g)
    truth <- as.numeric(tapply(cp$test_time, g, min))
  }
  set.seed(11)
  s <- quillmere::qm_predict_time(fit, x)
  est <- as.numeric(s$time)
  c(date_mae = mean(abs(est - truth)),
    date_cover = mean(as.numeric(s$lower) - 0.5 <= truth &
                        truth <= as.numeric(s$upper) + 0.5),
    date_width = stats::median(as.numeric(s$upper) - as.numeric(s$lower)))
}

alpha_of <- function(fit) as.double(fit$alpha)

# A peer's topics at a checkpoint, for scoring again later.
save_model <- function(phi, alpha, job, cp, step) {
  saveRDS(list(phi = phi, alpha = alpha),
          file.path(outdir, sprintf("%s-%s-model%d.rds", job, cp$name, step)))
}

run_quillmere <- function(job, cp) {
  set <- qm_settings[[job]]
  if (is.null(set)) stop("unknown job ", job)
  suppressPackageStartupMessages(library(quillmere))
  fit_args <- c(list(x = cp$train_x, time = cp$train_time, k = cp$k,
                     verbose = FALSE), set)
  rows <- list()
  done <- 0L
  elapsed <- 0
  fit <- NULL
  for (s in qm_checkpoints) {
    # qm_continue() draws from R's generator, which the scoring in between
    # has used, so each leg starts from the seed again: one chain, whose
    # legs take other random numbers than one long qm_fit() would.
    set.seed(fit_seed)
    if (is.null(fit)) {
      elapsed <- elapsed + seconds(fit <- suppressWarnings(suppressMessages(
        do.call(qm_fit, c(fit_args, list(n_iter = s))))))
    } else {
      elapsed <- elapsed + seconds(fit <- suppressWarnings(suppressMessages(
        qm_continue(fit, n_iter = s - done, verbose = FALSE))))
    }
    done <- s
    p <- completion(fit$phi, alpha_of(fit), cp$test_x)
    pm <- completion(fit$phi, alpha_of(fit), cp$test_x, chains = 4L)
    row <- data.frame(job = job, corpus = cp$name, step = s,
                      seconds = elapsed, cpu = cpu_seconds, perplexity = p,
                      perplexity_mean = pm)
    if (s %in% c(200L, 400L, 1000L) || s == max(qm_checkpoints)) row <- cbind(row, t(dating(fit, cp)))
    rows[[length(rows) + 1]] <- row
    cat(sprintf("%s %s %d %.1f s %.1f\n", job, cp$name, s, elapsed, p))
    if (s == max(qm_checkpoints)) {
      saveRDS(list(alpha = fit$alpha, beta = fit$beta, trace = fit$trace,
                   trace_alpha = fit$trace_alpha, phi = fit$phi),
              file.path(outdir, sprintf("%s-%s%s-final.rds", job, cp$name,
                                        seed_suffix)))
    }
  }
  do.call(rbind, lapply(rows, function(r) {
    for (m in c("date_mae", "date_cover", "date_width")) {
      if (is.null(r[[m]])) r[[m]] <- NA_real_
    }
    r
  }))
}

# The corpus in stm's format: a list of 2 x n integer matrices (1-based
# word index, count), one per document.
stm_docs <- function(x) {
  x <- methods::as(x, "RsparseMatrix")
  lapply(seq_len(nrow(x)), function(d) {
    r <- (x@p[d] + 1L):x@p[d + 1L]
    if (x@p[d] == x@p[d + 1L]) r <- integer()
    rbind(as.integer(x@j[r] + 1L), as.integer(x@x[r]))
  })
}

run_stm <- function(cp) {
  suppressPackageStartupMessages(library(stm))
  docs <- stm_docs(cp$train_x)
  vocab <- colnames(cp$train_x)
  theta_of <- function(model) {
    function(obs) {
      nd <- stm_docs(obs)
      stm::fitNewDocuments(model, documents = nd, verbose = FALSE)$theta
    }
  }
  rows <- list()
  elapsed <- 0
  model <- NULL
  done <- 0L
  for (s in stm_checkpoints) {
    if (is.null(model)) {
      elapsed <- elapsed + seconds(model <- stm::stm(
        docs, vocab, K = cp$k, init.type = "Spectral", seed = 1,
        max.em.its = s, verbose = FALSE))
    } else {
      elapsed <- elapsed + seconds(model <- stm::stm(
        docs, vocab, K = cp$k, init.type = "Spectral", seed = 1,
        model = model, max.em.its = s, verbose = FALSE))
    }
    done <- s
    phi <- exp(model$beta$logbeta[[1]])
    p <- completion(phi, 0, cp$test_x, theta_of = theta_of(model))
    its <- length(model$convergence$bound)
    save_model(phi, NA, "stm", cp, its)
    rows[[length(rows) + 1]] <- data.frame(
      job = "stm", corpus = cp$name, step = its, seconds = elapsed,
      cpu = cpu_seconds, perplexity = p)
    cat(sprintf("stm %s %d its %.1f s %.1f converged %s\n", cp$name, its,
                elapsed, p, model$convergence$converged))
    if (isTRUE(model$convergence$converged) || elapsed > stm_budget) break
  }
  do.call(rbind, rows)
}

# topicmodels' Gibbs LDA at its defaults (alpha = 50 / k, delta = 0.1,
# 2,000 iterations); each checkpoint its own run from the same seed.
run_topicmodels <- function(cp) {
  suppressPackageStartupMessages(library(topicmodels))
  trip <- methods::as(cp$train_x, "TsparseMatrix")
  dtm <- slam::simple_triplet_matrix(trip@i + 1L, trip@j + 1L,
                                     as.integer(trip@x), nrow(trip),
                                     ncol(trip), dimnames = dimnames(trip))
  dtm <- tm::as.DocumentTermMatrix(dtm, weighting = tm::weightTf)
  rows <- list()
  for (s in gibbs_checkpoints) {
    cpu_before <- cpu_seconds
    secs <- seconds(m <- topicmodels::LDA(
      dtm, k = cp$k, method = "Gibbs", control = list(seed = 1L, iter = s)))
    phi <- exp(m@beta)
    stopifnot(identical(m@terms, colnames(cp$train_x)))
    p <- completion(phi, m@alpha, cp$test_x)
    pm <- completion(phi, m@alpha, cp$test_x, chains = 4L)
    save_model(phi, m@alpha, "topicmodels", cp, s)
    rows[[length(rows) + 1]] <- data.frame(
      job = "topicmodels", corpus = cp$name, step = s, seconds = secs,
      cpu = cpu_seconds - cpu_before, perplexity = p, perplexity_mean = pm)
    cat(sprintf("topicmodels %s %d %.1f s %.1f\n", cp$name, s, secs, p))
  }
  do.call(rbind, rows)
}

# seededlda's textmodel_lda() at its defaults (alpha = 0.5, beta = 0.1,
# 2,000 iterations); each checkpoint its own run from the same seed.
run_seededlda <- function(cp) {
  suppressPackageStartupMessages(library(seededlda))
  x <- quanteda::as.dfm(cp$train_x)
  rows <- list()
  for (s in gibbs_checkpoints) {
    set.seed(1)
    cpu_before <- cpu_seconds
    secs <- seconds(m <- seededlda::textmodel_lda(x, k = cp$k, max_iter = s,
                                                  verbose = FALSE))
    phi <- m$phi
    stopifnot(identical(colnames(phi), colnames(cp$train_x)))
    p <- completion(phi, m$alpha, cp$test_x)
    pm <- completion(phi, m$alpha, cp$test_x, chains = 4L)
    save_model(phi, m$alpha, "seededlda", cp, s)
    rows[[length(rows) + 1]] <- data.frame(
      job = "seededlda", corpus = cp$name, step = s, seconds = secs,
      cpu = cpu_seconds - cpu_before, perplexity = p, perplexity_mean = pm)
    cat(sprintf("seededlda %s %d %.1f s %.1f\n", cp$name, s, secs, p))
  }
  do.call(rbind, rows)
}

run_job <- function(job, corpus) {
  compile_foldin()
  cp <- heldout_corpus(corpus)
  out <- switch(job,
                stm = run_stm(cp),
                topicmodels = run_topicmodels(cp),
                seededlda = run_seededlda(cp),
                run_quillmere(job, cp))
  out$load <- scan("/proc/loadavg", quiet = TRUE, n = 1)
  out$seed <- fit_seed
  saveRDS(out, file.path(outdir, sprintf("%s-%s%s.rds", job, corpus,
                                         seed_suffix)))
}

# ---- report -----------------------------------------------------------------

# Every job's curve from the output directories (a later directory's file
# of the same job and corpus replaces an earlier one's).
read_curves <- function(dirs) {
  files <- unlist(lapply(dirs, list.files, "-(sotu|blog)\\.rds$",
                         full.names = TRUE))
  files <- files[!duplicated(basename(files), fromLast = TRUE)]
  cols <- c("job", "corpus", "step", "seconds", "cpu", "perplexity",
            "perplexity_mean", "date_mae", "date_cover", "date_width", "load")
  do.call(rbind, lapply(files, function(f) {
    r <- readRDS(f)
    for (m in setdiff(cols, names(r))) r[[m]] <- NA_real_
    r[, cols]
  }))
}

# For each job: its best held-out perplexity and when it got there (by
# both fold-ins; stm's own inference counts as both), the first checkpoint
# below the best of every peer, and the dating at its last checkpoint.
summarise_curves <- function(all) {
  peers <- c("stm", "topicmodels", "seededlda")
  out <- list()
  for (cn in unique(all$corpus)) {
    a <- all[all$corpus == cn, ]
    a$perplexity_mean[a$job == "stm"] <- a$perplexity[a$job == "stm"]
    p <- a[a$job %in% peers, ]
    peer_best <- min(p$perplexity, na.rm = TRUE)
    peer_best_mean <- min(p$perplexity_mean, na.rm = TRUE)
    for (j in unique(a$job)) {
      b <- a[a$job == j, ]
      b <- b[order(b$seconds), ]
      i <- which.min(b$perplexity)
      im <- if (all(is.na(b$perplexity_mean))) NA else
        which.min(b$perplexity_mean)
      below <- which(b$perplexity_mean < peer_best_mean)
      last <- b[nrow(b), ]
      out[[length(out) + 1]] <- data.frame(
        corpus = cn, job = j, best = round(b$perplexity[i]),
        best_step = b$step[i], best_s = round(b$seconds[i]),
        best_mean = if (is.na(im)) NA else round(b$perplexity_mean[im]),
        best_mean_s = if (is.na(im)) NA else round(b$seconds[im]),
        below_peers_s = if (length(below)) round(b$seconds[below[1]]) else NA,
        last_step = last$step, last_s = round(last$seconds),
        last = round(last$perplexity),
        last_mean = round(last$perplexity_mean),
        date_mae = round(last$date_mae, 2),
        date_cover = round(last$date_cover, 2),
        load = round(stats::median(b$load), 1))
    }
  }
  do.call(rbind, out)
}

# Dating and perplexity at the last checkpoint over seeds: the seed-1
# curves' last rows and the other seeds' runs of the same jobs.
report_seeds <- function(dirs) {
  files <- unlist(lapply(dirs, list.files,
                         "^qm.*-(sotu|blog)(-s[0-9]+)?\\.rds$",
                         full.names = TRUE))
  rows <- do.call(rbind, lapply(files, function(f) {
    r <- readRDS(f)
    r <- r[r$step == max(r$step), ]
    if (is.null(r$perplexity_mean)) r$perplexity_mean <- NA_real_
    data.frame(job = r$job, corpus = r$corpus, step = r$step,
               seed = if (is.null(r$seed)) 1L else r$seed,
               perplexity = r$perplexity,
               perplexity_mean = r$perplexity_mean, date_mae = r$date_mae,
               date_cover = r$date_cover)
  }))
  rows <- rows[order(rows$corpus, rows$job, rows$step, rows$seed), ]
  print(rows, row.names = FALSE, digits = 4)
  cat("\nmeans over seeds (n = number of seeds):\n")
  m <- stats::aggregate(cbind(perplexity, perplexity_mean, date_mae,
                              date_cover) ~ corpus + job + step, rows,
                        mean, na.action = stats::na.pass)
  n <- stats::aggregate(seed ~ corpus + job + step, rows, length)
  m$n <- n$seed
  print(m, row.names = FALSE, digits = 4)
  invisible(rows)
}

# Perplexity against wall seconds, both fold-ins (stm: its own inference
# in both panels), for the jobs named in `show`.
plot_curves <- function(all, show, file) {
  if (!requireNamespace("ggplot2", quietly = TRUE)) return(invisible())
  a <- all[all$job %in% show, ]
  a$perplexity_mean[a$job == "stm"] <- a$perplexity[a$job == "stm"]
  long <- rbind(
    data.frame(a[, c("job", "corpus", "seconds")], value = a$perplexity,
               fold_in = "final state (qm_perplexity)"),
    data.frame(a[, c("job", "corpus", "seconds")], value = a$perplexity_mean,
               fold_in = "posterior mean (predict)"))
  long <- long[!is.na(long$value), ]
  long$corpus <- factor(long$corpus, c("sotu", "blog"))
  g <- ggplot2::ggplot(long, ggplot2::aes(seconds, value, colour = job)) +
    ggplot2::geom_line() + ggplot2::geom_point(size = 0.8) +
    ggplot2::scale_x_log10() +
    ggplot2::facet_wrap(fold_in ~ corpus, scales = "free", ncol = 2) +
    ggplot2::labs(x = "wall seconds (log scale; shared machine)",
                  y = "held-out perplexity", colour = NULL) +
    ggplot2::scale_colour_brewer(palette = "Dark2") +
    ggplot2::theme_minimal(base_size = 9) +
    ggplot2::theme(legend.position = "bottom")
  ggplot2::ggsave(file, g, width = 7.5, height = 6.5, dpi = 110)
  cat("wrote", file, "\n")
}

report <- function(dirs) {
  all <- read_curves(dirs)
  for (cn in unique(all$corpus)) {
    a <- all[all$corpus == cn, ]
    cat(sprintf("\n== %s: held-out perplexity against wall seconds ==\n", cn))
    for (j in sort(unique(a$job))) {
      cat("--", j, "\n")
      b <- a[a$job == j, setdiff(names(a), c("job", "corpus", "load"))]
      print(b[order(b$seconds), ], row.names = FALSE, digits = 5)
    }
  }
  cat("\n== summary (best_mean, below_peers_s: posterior-mean fold-in;",
      "stm: its own inference) ==\n")
  print(summarise_curves(all), row.names = FALSE)
  show <- strsplit(Sys.getenv("PLOT_JOBS", paste(
    "stm,topicmodels,seededlda,qm-default,qm-b0.1-tw0,qm-learn-tw0",
    "qm-learn-tw3,qm-learn", sep = ",")), ",")[[1]]
  plot_curves(all, show, file.path("bench", "priors", "priors-curves.png"))
  invisible(all)
}

if (length(args) >= 1 && args[1] == "job") {
  outdir <- args[4]
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  # Two queues may share one list of jobs: a job another has begun is left.
  marker <- file.path(outdir, sprintf("%s-%s%s.started", args[2], args[3],
                                      seed_suffix))
  if (!nzchar(Sys.getenv("RERUN")) && file.exists(marker)) {
    quit(save = "no")
  }
  file.create(marker)
  run_job(args[2], args[3])
  quit(save = "no")
} else if (length(args) >= 1 && args[1] == "run") {
  outdir <- args[2]
  cores <- as.integer(args[3])
  jobs <- if (length(args) > 3) args[-(1:3)] else
    c("stm", "topicmodels", "seededlda", names(qm_settings))
  dir.create(outdir, showWarnings = FALSE, recursive = TRUE)
  corpora <- strsplit(Sys.getenv("CORPORA", "sotu,blog"), ",")[[1]]
  grid <- expand.grid(job = jobs, corpus = corpora,
                      stringsAsFactors = FALSE)
  invisible(parallel::mclapply(seq_len(nrow(grid)), function(i) {
    log <- file.path(outdir, sprintf("%s-%s.log", grid$job[i],
                                     grid$corpus[i]))
    system2("Rscript", c("bench/priors/priors.R", "job", grid$job[i],
                         grid$corpus[i], outdir), stdout = log, stderr = log)
  }, mc.cores = cores, mc.preschedule = FALSE))
  report(outdir)
} else if (length(args) >= 1 && args[1] == "report") {
  report(args[-1])
} else if (length(args) >= 1 && args[1] == "report-seeds") {
  report_seeds(args[-1])
}
