# The explorer's covariates panel, for a fit with covariates in its
# document prior: each topic's expected proportion at each level of each
# covariate, the others held at their typical values. It is read off the
# fitted coefficients (alpha_dk / sum_k alpha_dk, the prior's mean), so it
# needs neither the covariates' table nor draws and costs nothing beside
# the page; qm_effect() gives the same comparison with intervals.
explorer_effects <- function(fit) {
  cv <- fit$covariates
  if (is.null(cv) || is.null(cv$info$typical)) return(NULL)
  info <- cv$info
  panels <- lapply(names(info$typical), function(v) {
    at <- covariate_levels(info, v)
    if (is.null(at)) return(NULL)
    vars <- stats::setNames(data.frame(at$value, stringsAsFactors = FALSE), v)
    alpha <- covariate_alpha(new_covariate_design(cv, vars, "data"),
                             cv$lambda)
    p <- alpha / rowSums(alpha)
    list(name = v, levels = at$label,
         p = lapply(seq_len(nrow(p)), function(i) signif(unname(p[i, ]), 4)))
  })
  panels <- Filter(Negate(is.null), panels)
  if (length(panels) == 0) return(NULL)
  list(formula = paste(deparse(info$formula), collapse = " "),
       covariates = panels)
}

# The values a covariate is shown at: a factor's levels, or a number's
# quantiles among the fit's documents (kept with the fit since covariates
# had a panel; NULL for fits made before).
covariate_levels <- function(info, v) {
  levels <- info$xlevels[[v]]
  if (!is.null(levels)) {
    value <- if (is.factor(info$typical[[v]])) {
      factor(levels, levels = levels)
    } else levels
    return(list(value = value, label = levels))
  }
  q <- info$quantiles[[v]]
  if (is.null(q)) return(NULL)
  list(value = unname(q),
       label = sprintf("%s (%s)", format(signif(unname(q), 4)), names(q)))
}

# Quantiles of the numeric covariates, for the explorer.
covariate_quantiles <- function(vars) {
  num <- vapply(vars, is.numeric, logical(1))
  lapply(vars[num], function(x) {
    stats::quantile(x, c(0.1, 0.25, 0.5, 0.75, 0.9), names = TRUE)
  })
}
