# Dating held-out whole addresses from their topic proportions
# (qm_predict_time(proportions = )) against dating them from their words
# (qm_predict_time(newdata = )): error and interval coverage.
#
# Bundled corpus, addresses of 1900-1999;
# every address with address %% 3 == 0 held out whole, the rest trained on
# with group = address. k = 10, n_iter = 300, one chain and three chains.
# Routes, each dating one row per held-out address:
#   newdata     the address's paragraphs folded in together (group = address)
#   props_whole predict() of the whole address, given as proportions
#   props_paras predict() of each paragraph, given as proportions with
#               group = address
# and where qm_predict_time() takes `lengths`, the two proportions routes
# again with each document's tokens of known terms (props_whole_len,
# props_paras_len).
# Run from the package root:
#   Rscript bench/dating/proportions-route.R [library] > bench/dating/proportions-route.out
args <- commandArgs(TRUE)
if (length(args) > 0) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(quillmere))
cat("# command: Rscript bench/dating/proportions-route.R",
    paste(args, collapse = " "), "\n")
cat("# commit:", system("git rev-parse --short HEAD", intern = TRUE),
    if (length(system("git status --porcelain -- R", intern = TRUE)))
      "(with uncommitted changes in R/)", "\n")
cat("# date:", format(Sys.time(), tz = "UTC", usetz = TRUE), "\n")
cat("# R", as.character(getRversion()), "quillmere",
    as.character(packageVersion("quillmere")), "\n\n")

keep <- sotu_docs$year %in% 1900:1999
x <- sotu_dtm[keep, ]
meta <- sotu_docs[keep, ]
held <- meta$address %% 3 == 0
train <- which(!held)
test <- which(held)
truth <- tapply(meta$year[test], factor(meta$address[test],
                                        unique(meta$address[test])), unique)
test_group <- factor(meta$address[test], unique(meta$address[test]))
whole <- Matrix::fac2sparse(test_group) %*% x[test, ]
rownames(whole) <- levels(test_group)

score <- function(d, route, chains) {
  t <- as.numeric(truth[d$document])
  data.frame(chains = chains, route = route, units = nrow(d),
             error = mean(abs(d$time - t)),
             cover90 = mean(d$lower <= t & t <= d$upper),
             width90 = mean(d$upper - d$lower))
}
score50 <- function(d) {
  t <- as.numeric(truth[d$document])
  mean(d$lower <= t & t <= d$upper)
}

rows <- list()
for (chains in c(1L, 3L)) {
  set.seed(20270104)
  fit <- suppressWarnings(qm_fit(x[train, ], meta$year[train], k = 10,
                                 n_iter = 300, group = meta$address[train],
                                 chains = chains, verbose = FALSE))
  set.seed(1)
  a <- suppressMessages(qm_predict_time(fit, x[test, ],
                                        group = meta$address[test]))
  a50 <- suppressMessages(qm_predict_time(fit, x[test, ], level = 0.5,
                                          group = meta$address[test]))
  set.seed(1)
  pw <- suppressMessages(predict(fit, whole))
  b <- suppressWarnings(qm_predict_time(fit, proportions = pw))
  b50 <- suppressWarnings(qm_predict_time(fit, proportions = pw, level = 0.5))
  set.seed(1)
  pp <- suppressMessages(predict(fit, x[test, ]))
  cc <- suppressWarnings(qm_predict_time(fit, proportions = pp,
                                         group = meta$address[test]))
  c50 <- suppressWarnings(qm_predict_time(fit, proportions = pp, level = 0.5,
                                          group = meta$address[test]))
  r <- rbind(score(a, "newdata", chains), score(b, "props_whole", chains),
             score(cc, "props_paras", chains))
  r$cover50 <- c(score50(a50), score50(b50), score50(c50))
  if ("lengths" %in% names(formals(qm_predict_time))) {
    lw <- Matrix::rowSums(whole[, colnames(whole) %in% fit$vocab])
    lp <- Matrix::rowSums(x[test, colnames(x) %in% fit$vocab])
    d <- qm_predict_time(fit, proportions = pw, lengths = lw)
    d50 <- qm_predict_time(fit, proportions = pw, lengths = lw, level = 0.5)
    e <- qm_predict_time(fit, proportions = pp, lengths = lp,
                         group = meta$address[test])
    e50 <- qm_predict_time(fit, proportions = pp, lengths = lp, level = 0.5,
                           group = meta$address[test])
    r2 <- rbind(score(d, "props_whole_len", chains),
                score(e, "props_paras_len", chains))
    r2$cover50 <- c(score50(d50), score50(e50))
    r <- rbind(r, r2)
  }
  rows[[length(rows) + 1]] <- r
}
out <- do.call(rbind, rows)
num <- vapply(out, is.double, TRUE)
out[num] <- lapply(out[num], round, 2)
print(out, row.names = FALSE)
