# Names kept for a release after the exported vocabulary settled on one
# word per concept (see NEWS.md): they still work and say what replaced
# them.

qm_deprecated <- function(old, new) {
  warning(warningCondition(
    sprintf("%s is deprecated; use %s instead.", old, new),
    class = c("quillmere_deprecated", "deprecatedWarning"),
    call = entry_call()))
}

# The value of an argument given by its old name `old`, now `new`, of the
# function `fun`; both at once is an error.
renamed_arg <- function(value, old, new, fun, new_given) {
  if (new_given) {
    qm_abort(sprintf("Give `%s` only: `%s` is its old, deprecated name.",
                     new, old))
  }
  qm_deprecated(sprintf("`%s` in %s", old, fun), sprintf("`%s`", new))
  value
}
