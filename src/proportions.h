// A model's documents x topics proportions (n_dk + alpha) / (n_d + K alpha),
// written straight into the result from the topics x documents counts: no
// transposed copy and no temporaries beside a result that is often the
// model's largest table.
#ifndef QUILLMERE_PROPORTIONS_H
#define QUILLMERE_PROPORTIONS_H

#include <Rcpp.h>

namespace quillmere {

// `ndk` is an integer matrix of counts or a double matrix of mean counts
// (an averaged fold-in); `doc_lengths` must have one entry per column. NA
// counts or lengths give NA, as R's arithmetic does.
Rcpp::NumericMatrix topic_proportions(SEXP ndk,
                                      const Rcpp::IntegerVector& doc_lengths,
                                      double alpha);

}  // namespace quillmere

#endif  // QUILLMERE_PROPORTIONS_H
