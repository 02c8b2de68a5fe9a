#' Which native sweep code this session runs
#'
#' The sampler has two implementations that give the same results bit for
#' bit: a vectorised one for x86-64 processors with AVX2 and a portable one
#' in standard C++ for every other processor (Apple silicon, most Windows
#' builds, older x86). The choice is made when a fit starts; this function
#' tells which one a fit started now would take, so that timings can be
#' compared. A fitted model records the one it ran on in `fit$native_path`,
#' and `print(fit)` shows it.
#'
#' Setting the environment variable `QUILLMERE_PORTABLE=1` forces the
#' portable path, for testing and timing it.
#'
#' @return `"avx2"` or `"portable"`.
#' @examples
#' qm_native_path()
#' @export
qm_native_path <- function() {
  qm_native_path_cpp()
}
