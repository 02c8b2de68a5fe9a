# Names kept for a release after the exported vocabulary settled on one
# word per concept (see NEWS.md): they still work and say what replaced
# them.

qm_deprecated <- function(old, new) {
  warning(warningCondition(
    sprintf("%s is deprecated; use %s instead.", old, new),
    class = c("quillmere_deprecated", "deprecatedWarning"),
    call = entry_call()))
}

# Called first thing in a function `fun` whose arguments were renamed;
# `renamed` maps each old name (still a formal, after the new ones) to its
# new name. An old name given moves its value to the new one, with a
# warning; both given is an error.
take_renamed_args <- function(fun, renamed) {
  env <- parent.frame()
  given <- function(name) !eval(call("missing", as.name(name)), env)
  for (old in names(renamed)) {
    if (!given(old)) next
    new <- renamed[[old]]
    if (given(new)) {
      qm_abort(sprintf("Give `%s` only: `%s` is its old, deprecated name.",
                       new, old))
    }
    qm_deprecated(sprintf("`%s` in %s", old, fun), sprintf("`%s`", new))
    assign(new, get(old, envir = env), envir = env)
  }
}
