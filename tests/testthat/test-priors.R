# General priors: per-topic and learned alpha, learned beta, keyword seeds.

# Documents mixing K planted themes (disjoint vocabularies of V_per terms)
# with proportions drawn from Dirichlet(alpha_true).
dirichlet_corpus <- function(alpha_true, D = 400, L = 50, V_per = 20,
                             seed = 42) {
  set.seed(seed)
  K <- length(alpha_true)
  vocab <- sprintf("w%03d", seq_len(K * V_per))
  docs <- lapply(seq_len(D), function(d) {
    g <- stats::rgamma(K, alpha_true)
    z <- sample(K, L, TRUE, g / sum(g))
    vocab[(z - 1) * V_per + sample(V_per, L, TRUE)]
  })
  names(docs) <- sprintf("d%03d", seq_len(D))
  list(docs = docs, year = stats::runif(D, 1900, 2000), vocab = vocab,
       V_per = V_per)
}

# For each theme: the share of its tokens in the topic holding most of
# them, and that topic's share of tokens from the theme.
theme_recovery <- function(fit, themes) {
  vapply(themes, function(w) {
    n <- fit$nkw[, w, drop = FALSE]
    best <- which.max(rowSums(n))
    c(topic = unname(best), share = sum(n[best, ]) / sum(n),
      purity = sum(n[best, ]) / fit$nk[[best]])
  }, numeric(3))
}

test_that("equal general priors give the scalar routines' results bit for bit", {
  c0 <- native_corpus(25, 30, 20, seed = 4)
  K <- 5L
  scalar <- function() {
    gibbs(c0$words, c0$offsets, c0$times, c0$weights, K, c0$V, 0.2, 0.05,
          25L)
  }
  general <- function(boost = matrix(0, K, 0), index = integer(c0$V),
                      alpha = rep(0.2, K), learn = c(0L, 0L, 0L, 1L),
                      topics = integer(c0$V), n_iter = 25L) {
    train(c0$words, c0$offsets, c0$times, c0$weights, K, c0$V, alpha, 0.05,
          n_iter, trace_every = 5L,
          priors = list(boost = boost, beta_index = index, learn = learn,
                        word_topics = topics))
  }
  a <- both_paths(9, scalar)
  # Equal priors are read as one alpha and one beta; alpha learning due only
  # after the last sweep keeps them per topic throughout and moves nothing.
  # Both forms must give the scalar routine's bits.
  forms <- list(
    equal = both_paths(9, general),
    per_topic = both_paths(9, function() general(learn = c(1L, 0L, 25L, 1L))))
  for (form in names(forms)) {
    b <- forms[[form]]
    for (path in c("vector", "portable")) {
      y <- b[[path]]$result
      expect_identical(y[c("ndk", "nkw", "nk", "psi")], a[[path]]$result,
                       info = paste(path, form))
      expect_identical(y$alpha, rep(0.2, K), info = paste(path, form))
      expect_identical(unname(y$trace[, "beta"]), rep(0.05, 6))
      expect_identical(b[[path]]$rng, a[[path]]$rng)
    }
  }
  # Unequal and learned priors: both paths still give the same bits.
  boost <- matrix(0, K, 3)
  boost[cbind(1:3, 1:3)] <- c(5, 2, 0.5)
  index <- integer(c0$V)
  index[c(2, 9, 17)] <- 1:3
  u <- both_paths(9, function() {
    general(boost, index, alpha = c(0.5, 0.1, 0.2, 0.05, 1),
            learn = c(1L, 1L, 5L, 5L))
  })
  expect_identical(u$portable$result[names(u$portable$result) != "path"],
                   u$vector$result[names(u$vector$result) != "path"])
  expect_false(identical(u$vector$result$alpha, c(0.5, 0.1, 0.2, 0.05, 1)))
  # Fold-in with equal alpha_k: the scalar routine's draws and final state.
  m <- native_model(K, c0$V)
  f0 <- both_paths(3, function() {
    foldin(c0$words, c0$offsets, c0$times, c0$weights, m$phi, m$psi,
           alpha = 0.2, n_iter = 6L)
  })
  f1 <- both_paths(3, function() {
    foldin_mean(c0$words, c0$offsets, c0$times, c0$weights, m$phi, m$psi,
                alpha = 0.2, n_iter = 6L, burnin = 5L)$ndk
  })
  expect_identical(f1$vector, f0$vector)
  expect_identical(f1$portable, f0$portable)
  # A seeded start makes the random start's draws, then puts every token of
  # a seeded word in its topic.
  topics <- integer(c0$V)
  topics[c(3, 8)] <- c(2L, 5L)
  start0 <- function(f) {
    set.seed(9)
    list(z = f()$z, rng = .Random.seed)
  }
  s0 <- start0(function() general(n_iter = 0L))
  s1 <- start0(function() general(topics = topics, n_iter = 0L))
  seeded <- topics[c0$words + 1L]
  expect_true(any(seeded > 0))
  expect_identical(s1$z, ifelse(seeded > 0L, seeded - 1L, s0$z))
  expect_identical(s1$rng, s0$rng)
  # Through qm_fit(): a vector of equal alphas takes the general routine and
  # samples exactly the chain of the scalar.
  x <- planted_corpus(n_docs = 60)
  set.seed(3)
  f1 <- suppressWarnings(qm_fit(x$docs, x$year, k = 3, alpha = 0.3,
                                n_iter = 20, verbose = FALSE))
  set.seed(3)
  f2 <- suppressWarnings(qm_fit(x$docs, x$year, k = 3, alpha = rep(0.3, 3),
                                n_iter = 20, verbose = FALSE))
  expect_identical(f2$z, f1$z)
  expect_identical(f2$psi, f1$psi)
  expect_equal(f2$phi, f1$phi)
  expect_equal(f2$theta, f1$theta)
  expect_identical(f2$trace[names(f1$trace)], f1$trace)
})

test_that("learned alpha recovers a planted asymmetric prior within 10%", {
  alpha_true <- c(1, 0.3, 0.1)
  x <- dirichlet_corpus(alpha_true)
  # (Five of the first six seeds find the planted themes, and their alphas
  # are then within 3%; seed 1 is stuck with two themes in one topic.)
  set.seed(2)
  fit <- suppressWarnings(qm_fit(x$docs, x$year, k = 3, alpha = "learn",
                                 n_iter = 300, time_weight = 0,
                                 verbose = FALSE))
  theme <- rep(seq_along(alpha_true), each = x$V_per)
  planted <- apply(fit$phi[, x$vocab], 1,
                   function(p) which.max(tapply(p, theme, sum)))
  expect_setequal(planted, 1:3)
  expect_lt(max(abs(fit$alpha / alpha_true[planted] - 1)), 0.1)
  # The trace follows the updates: the start, then the learned values.
  tr <- fit$trace
  expect_identical(colnames(fit$trace_alpha), names(fit$alpha))
  expect_identical(unname(fit$trace_alpha[1, ]), rep(1 / 3, 3))
  expect_equal(tr$alpha, rowSums(fit$trace_alpha))
  expect_identical(unname(fit$trace_alpha[nrow(tr), ]), unname(fit$alpha))
  first <- which(tr$sweep == 60)
  expect_true(all(fit$trace_alpha[tr$sweep <= 50, ] == 1 / 3))
  expect_false(any(fit$trace_alpha[first, ] == 1 / 3))
  # Fold-in reads the alpha_k.
  p <- predict(fit, x$docs[1:4], n_iter = 20)
  expect_equal(unname(rowSums(p)), rep(1, 4))
})

test_that("learned priors continue and resume exactly as one long run", {
  x <- planted_corpus(n_docs = 60)
  fit_args <- list(x$docs, x$year, k = 3, alpha = "learn", beta = "learn",
                   learn = list(burnin = 10, every = 5), verbose = FALSE)
  set.seed(5)
  long <- suppressWarnings(do.call(qm_fit, c(fit_args, n_iter = 40)))
  set.seed(5)
  part <- suppressWarnings(do.call(qm_fit, c(fit_args, n_iter = 17)))
  cont <- suppressWarnings(qm_continue(part, 23, verbose = FALSE))
  expect_identical(cont[setdiff(names(long), "call")],
                   long[setdiff(names(long), "call")])
  expect_false(long$beta == 0.01)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  set.seed(5)
  ck <- suppressWarnings(do.call(qm_fit, c(fit_args, n_iter = 40,
                                           checkpoint = path,
                                           checkpoint_every = 15)))
  expect_identical(ck[setdiff(names(long), "call")],
                   long[setdiff(names(long), "call")])
  again <- suppressWarnings(qm_continue(path, verbose = FALSE))
  expect_identical(again, ck)
})

test_that("seeded topics recover rare themes that an unseeded fit mixes", {
  x <- rare_themes_corpus()
  set.seed(1)
  free <- suppressWarnings(qm_fit(x$docs, x$year, k = 3, n_iter = 200,
                                  alpha = 1 / 3, beta = 0.01,
                                  time_weight = 0, verbose = FALSE))
  set.seed(1)
  seeded <- suppressWarnings(qm_fit(
    x$docs, x$year, k = 3, n_iter = 200, alpha = 1 / 3, beta = 0.01,
    time_weight = 0, verbose = FALSE,
    keywords = list(rare_b = x$themes$B[1:3], rare_c = x$themes$C[1:3])))
  r0 <- theme_recovery(free, x$themes)
  r1 <- theme_recovery(seeded, x$themes)
  expect_true(any(r0["purity", ] < 0.7) || any(r0["share", ] < 0.9))
  expect_true(all(r1["share", ] > 0.95))
  expect_true(all(r1["purity", ] > 0.95))
  # Each seeded theme lands in its own topic, which carries its name.
  expect_identical(unname(r1["topic", c("B", "C")]), c(1, 2))
  expect_identical(seeded$labels, c("rare_b", "rare_c", NA))
  expect_identical(seeded$keywords$rare_b, x$themes$B[1:3])
})

test_that("keywords as a quanteda dictionary seed the same topics", {
  skip_if_not_installed("quanteda")
  x <- rare_themes_corpus()
  dict <- quanteda::dictionary(list(rare_b = x$themes$B[1:3],
                                    rare_c = x$themes$C[1:3]))
  run <- function(kw) {
    set.seed(2)
    suppressWarnings(qm_fit(x$docs, x$year, k = 3, n_iter = 5,
                            verbose = FALSE, keywords = kw))
  }
  expect_identical(run(dict)$z,
                   run(list(rare_b = x$themes$B[1:3],
                            rare_c = x$themes$C[1:3]))$z)
})

test_that("bad priors and keywords are refused before any draw", {
  x <- planted_corpus(n_docs = 30)
  cases <- list(
    list(list(alpha = c(0.1, 0.2)), "one per topic"),
    list(list(alpha = c(0.1, -1, 0.2)), "greater than 0"),
    list(list(alpha = c(0.1, NaN, 0.2)), "greater than 0"),
    list(list(alpha = "lern"), "\"learn\""),
    list(list(beta = "lern"), "\"learn\""),
    list(list(beta = matrix(0.1, 2, 3)), "3 rows"),
    list(list(keywords = list(a = "t1w1", b = "t1w1")), "one topic only"),
    list(list(keywords = list(a = "t1w1", b = character())), "empty"),
    list(list(keywords = list(a = "t1w1", b = "t2w1", c = "t3w1",
                              d = "t1w2")), "4 entries but `k` is 3"),
    list(list(keywords = list("t1w1")), "name every entry"),
    list(list(keywords = list(a = "nope")), "no keyword in the vocabulary"),
    list(list(keywords = "t1w1"), "named list"),
    list(list(keyword_strength = -1), "keyword_strength"),
    list(list(learn = list(every = 0)), "learn\\$every"),
    list(list(learn = list(evry = 2)), "`learn` must be a list")
  )
  for (case in cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(suppressWarnings(do.call(qm_fit, c(
      list(x$docs, x$year, k = 3, n_iter = 2, verbose = FALSE), case[[1]]))),
      case[[2]], class = "quillmere_error", info = case[[2]])
    expect_identical(.Random.seed, before, info = case[[2]])
  }
  expect_warning(
    qm_fit(x$docs, x$year, k = 3, n_iter = 2, verbose = FALSE,
           keywords = list(a = c("t1w1", "absent1", "absent2"))),
    "\"absent1\", \"absent2\"", class = "quillmere_missing_keywords")
  # The routine itself refuses what R code could hand it.
  c0 <- toy_corpus()
  native <- function(alpha = rep(0.1, 2), beta = 0.01,
                     boost = matrix(0, 2, 0), index = integer(c0$V),
                     learn = c(0L, 0L, 0L, 1L), topics = integer(c0$V)) {
    train(c0$words, c0$offsets, c0$times, c0$weights, 2L, c0$V, alpha,
          beta, 2L, trace_every = 1L,
          priors = list(boost = boost, beta_index = index, learn = learn,
                        word_topics = topics))
  }
  native_cases <- list(
    list(list(alpha = c(0.1, 0.1, 0.1)), "one per topic"),
    list(list(alpha = c(0.1, NA)), "finite numbers >= 0"),
    list(list(index = c(1L, integer(c0$V - 1))), "must lie in \\[0, 0\\]"),
    list(list(index = integer(3)), "one per word"),
    list(list(boost = matrix(-1, 2, 1), index = c(1L, integer(c0$V - 1))),
         "finite numbers >= 0"),
    list(list(beta = 0), "its prior would be 0"),
    list(list(learn = c(1L, 0L, 0L, 0L)), "every must be at least 1"),
    list(list(topics = c(3L, integer(c0$V - 1))), "must lie in \\[0, 2\\]"),
    list(list(topics = integer(2)), "one per word"),
    list(list(beta = 0, boost = matrix(1, 2, c0$V), index = seq_len(c0$V),
              learn = c(0L, 1L, 0L, 1L)), "positive to be learned")
  )
  for (case in native_cases) {
    set.seed(1)
    before <- .Random.seed
    expect_error(do.call(native, case[[1]]), case[[2]], info = case[[2]])
    expect_identical(.Random.seed, before, info = case[[2]])
  }
})
