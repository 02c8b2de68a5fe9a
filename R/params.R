#' Parameters shared by many functions
#'
#' The one text of the parameters that many functions take; their help
#' pages inherit it with `@inheritParams qm_params`.
#'
#' @param fit A model fitted by [qm_fit()].
#' @param x A model fitted by [qm_fit()].
#' @param object A model fitted by [qm_fit()].
#' @param topics Topic numbers to include; all by default.
#' @param ... Unused.
#' @keywords internal
#' @name qm_params
NULL
