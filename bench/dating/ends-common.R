# Shared by bench/dating/ends.R and ends-blend.R: units' counts summed,
# tf-idf, and ridge or lasso (glmnet, lambda.min by 10-fold CV) of the time
# on it, predictions within the training span, as bench/time-model/dating.R.

by_unit <- function(x, unit) {
  f <- factor(unit, levels = unique(unit))
  m <- Matrix::fac2sparse(f) %*% x
  rownames(m) <- levels(f)
  m
}

tfidf <- function(x, idf) {
  tf <- x / pmax(Matrix::rowSums(x), 1)
  tf %*% Matrix::Diagonal(x = idf)
}

glmnet_dates <- function(train, train_time, test, alpha) {
  df <- Matrix::colSums(train > 0)
  idf <- log(nrow(train) / pmax(df, 1))
  set.seed(1)
  cv <- glmnet::cv.glmnet(tfidf(train, idf), train_time, alpha = alpha)
  p <- as.vector(stats::predict(cv, tfidf(test, idf), s = "lambda.min"))
  pmin(pmax(p, min(train_time)), max(train_time))
}
