# The document covariates of an effect: found, matched to the fit's
# documents and checked before any draw, so that a bad formula or table is
# refused with a message naming the argument rather than deep in lm().

# The covariates of the fit's documents, one row per document in the fit's
# order. `data` is a data frame, a quanteda object or stm-format input;
# missing, the corpus of the fit's call is looked up where the user called
# from, for its docvars.
effect_data <- function(fit, data, document, env) {
  docs <- fit$documents
  if (is.null(data)) data <- corpus_of_call(fit, env)
  vars <- document_variables(data)
  if (!is.null(vars)) {
    names_of <- if (inherits(data, c("dfm", "tokens", "corpus"))) {
      quanteda::docnames(data)
    } else {
      names(data$documents)
    }
    return(match_rows(vars, names_of, docs, "data", by = "document names"))
  }
  if (!is.data.frame(data)) {
    qm_abort(sprintf(paste0(
      "`data` must be a data frame of document covariates (one row per ",
      "document), a quanteda dfm with docvars or stm-format input with ",
      "`meta`, not %s."), describe_class(data)))
  }
  if (!is.null(document)) {
    check_column(data, document, "document")
    return(match_rows(data, as.character(data[[document]]), docs, "data",
                      by = sprintf("its column \"%s\"", document)))
  }
  named <- .row_names_info(data) > 0
  if (named && all(docs %in% rownames(data))) {
    return(match_rows(data, rownames(data), docs, "data", by = "row names"))
  }
  if (nrow(data) != length(docs)) {
    qm_abort(sprintf(paste0(
      "`data` has %d rows but the fit has %d documents: give one row per ",
      "document in the fit's order, name the rows after the documents ",
      "(`fit$documents`), or name a column of document names in ",
      "`document`."), nrow(data), length(docs)))
  }
  rownames(data) <- NULL
  data
}

# Rows of `vars` put in the order of `docs` by the names `row_names`.
match_rows <- function(vars, row_names, docs, arg, by) {
  if (is.null(row_names) || anyNA(row_names)) {
    if (nrow(vars) == length(docs)) return(vars)
    qm_abort(sprintf(paste0("`%s` has %d rows but the fit has %d documents, ",
                            "and no document names to match them by."),
                     arg, nrow(vars), length(docs)))
  }
  dup <- anyDuplicated(row_names)
  if (dup > 0) {
    qm_abort(sprintf("`%s` names document \"%s\" twice (by %s).", arg,
                     row_names[dup], by))
  }
  pos <- match(docs, row_names)
  if (anyNA(pos)) {
    qm_abort(sprintf(paste0(
      "%d of the fit's %d documents are not in `%s` (matched by %s; the ",
      "first missing is \"%s\")."), sum(is.na(pos)), length(docs), arg, by,
      docs[is.na(pos)][1]))
  }
  if (!identical(pos, seq_along(docs))) {
    message(sprintf("Matched the rows of `%s` to the fit's documents by %s.",
                    arg, by))
  }
  out <- vars[pos, , drop = FALSE]
  rownames(out) <- NULL
  out
}

# The corpus the model was fitted to, when the fit's call names it and it
# is still there with the same documents; else a request for `data`.
corpus_of_call <- function(fit, env) {
  expr <- fit$call$x
  x <- if (!is.null(expr)) {
    tryCatch(eval(expr, env), error = function(e) NULL)
  }
  vars <- if (!is.null(x)) document_variables(x)
  if (is.null(vars) || ncol(vars) == 0 || nrow(vars) != length(fit$documents)) {
    qm_abort(paste0(
      "`data` is required: the covariates of the fit's documents, as a data ",
      "frame with one row per document or the quanteda dfm the model was ",
      "fitted to (a fit keeps no document variables, and the corpus of its ",
      "call has none here)."))
  }
  x
}

# The covariates the formula uses, checked: present, without NA, a factor
# with at least two levels, numbers finite. Character and logical columns
# become factors so that their levels are kept for new values.
check_covariates <- function(formula, data) {
  if (!inherits(formula, "formula")) {
    qm_abort(sprintf(paste0("`formula` must be a one-sided formula of ",
                            "document covariates, such as ~ party + ",
                            "splines::ns(year, 3), not %s."),
                     describe_class(formula)))
  }
  if (length(formula) != 2) {
    qm_abort(paste0("`formula` must be one-sided (~ party + year): the ",
                    "response is the topics' proportions; choose topics with ",
                    "`topics`."))
  }
  used <- all.vars(formula)
  if (length(used) == 0) {
    qm_abort("`formula` names no covariate.")
  }
  absent <- setdiff(used, names(data))
  if (length(absent) > 0) {
    qm_abort(sprintf("`formula` uses %s, not %s of `data` (%s).",
                     paste0("`", absent, "`", collapse = ", "),
                     if (length(absent) > 1) "columns" else "a column",
                     paste0("\"", utils::head(names(data), 10), "\"",
                            collapse = ", ")))
  }
  for (v in used) {
    x <- data[[v]]
    if (anyNA(x)) {
      qm_abort(sprintf(paste0(
        "Covariate `%s` of `data` has %d NA values (the first in row %d); ",
        "fill them in, or give a factor an explicit level for them (for ",
        "example with addNA()), since every document enters the ",
        "regression."), v, sum(is.na(x)), which(is.na(x))[1]))
    }
    if (is.character(x) || is.logical(x)) x <- factor(x)
    if (is.factor(x)) {
      x <- droplevels(x)
      if (nlevels(x) < 2) {
        qm_abort(sprintf(paste0(
          "Covariate `%s` of `data` has a single level (\"%s\") among the ",
          "fit's documents, so it cannot separate them; leave it out of ",
          "`formula`."), v, levels(x)[1]))
      }
    } else if (is.numeric(x)) {
      if (any(!is.finite(x))) {
        qm_abort(sprintf("Covariate `%s` of `data` has infinite values.", v))
      }
    } else {
      qm_abort(sprintf(paste0("Covariate `%s` of `data` must be numeric, a ",
                              "factor, character or logical, not %s; give ",
                              "dates as numbers (as.numeric())."), v,
                       describe_class(x)))
    }
    data[[v]] <- x
  }
  data[used]
}

# The design matrix, refused when it cannot be estimated: more columns than
# the documents leave a residual for, or columns that repeat others.
effect_design <- function(formula, covariates) {
  tt <- stats::terms(formula, data = covariates)
  mf <- stats::model.frame(tt, covariates, na.action = stats::na.fail)
  x <- stats::model.matrix(tt, mf)
  n <- nrow(x)
  p <- ncol(x)
  if (p >= n) {
    qm_abort(sprintf(paste0(
      "`formula` gives %d regression columns for %d documents: the ",
      "regression needs more documents than columns; use fewer covariates, ",
      "levels or spline degrees of freedom."), p, n))
  }
  q <- qr(x)
  if (q$rank < p) {
    aliased <- colnames(x)[q$pivot[seq.int(q$rank + 1L, p)]]
    qm_abort(sprintf(paste0(
      "`formula` gives a rank-deficient design: %s %s a linear combination ",
      "of the other columns (a covariate that repeats another, a constant, ",
      "or a combination of levels no document has)."),
      paste0("`", aliased, "`", collapse = ", "),
      if (length(aliased) > 1) "are each" else "is"))
  }
  list(x = x, qr = q, terms = stats::delete.response(stats::terms(mf)),
       xlevels = stats::.getXlevels(tt, mf),
       contrasts = attr(x, "contrasts"))
}

# A typical document: the median of each numeric covariate, the most
# frequent level of each factor. Other covariates are held there when one
# varies.
typical_values <- function(covariates) {
  out <- lapply(covariates, function(x) {
    if (is.factor(x)) {
      tab <- table(x)
      factor(names(tab)[which.max(tab)], levels = levels(x))
    } else {
      stats::median(x)
    }
  })
  as.data.frame(out, stringsAsFactors = FALSE)
}

# `newdata` completed with typical values and checked against the levels
# seen in the data.
complete_newdata <- function(effect, newdata, arg = "newdata") {
  if (!is.data.frame(newdata) && is.list(newdata)) {
    newdata <- as.data.frame(newdata, stringsAsFactors = FALSE)
  }
  if (!is.data.frame(newdata) || nrow(newdata) == 0) {
    qm_abort(sprintf(paste0("`%s` must be a data frame (or list) of ",
                            "covariate values with at least one row."), arg))
  }
  typical <- effect$typical
  unknown <- setdiff(names(newdata), names(typical))
  if (length(unknown) > 0) {
    qm_abort(sprintf("`%s` has %s, which the effect's formula does not use (%s).",
                     arg, paste0("`", unknown, "`", collapse = ", "),
                     paste0("`", names(typical), "`", collapse = ", ")))
  }
  out <- typical[rep(1L, nrow(newdata)), , drop = FALSE]
  rownames(out) <- NULL
  for (v in names(newdata)) {
    value <- newdata[[v]]
    if (anyNA(value)) {
      qm_abort(sprintf("`%s$%s` has NA values.", arg, v))
    }
    if (is.factor(typical[[v]])) {
      seen <- levels(typical[[v]])
      new <- setdiff(unique(as.character(value)), seen)
      if (length(new) > 0) {
        qm_abort(sprintf(paste0("`%s$%s` has levels unseen in the data: ",
                                "%s (the data has %s)."), arg, v,
                         paste0("\"", new, "\"", collapse = ", "),
                         paste0("\"", seen, "\"", collapse = ", ")))
      }
      out[[v]] <- factor(as.character(value), levels = seen)
    } else {
      if (!is.numeric(value)) {
        qm_abort(sprintf("`%s$%s` must be numeric, as in the data.", arg, v))
      }
      out[[v]] <- as.double(value)
    }
  }
  out
}
