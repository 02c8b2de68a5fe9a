// Checks of everything R can hand the routines, made before any allocation
// or draw: R code can reach the routines directly, and once these pass,
// every index the sweeps use lies inside its table. A failed check throws
// std::invalid_argument with a message that names the argument.
#ifndef QUILLMERE_CHECKS_H
#define QUILLMERE_CHECKS_H

#include <Rcpp.h>

#include <string>

namespace quillmere {

[[noreturn]] void refuse(const std::string& message);
std::string int_text(int x);

// Number of documents, which must fit a 32-bit offset and matrix column.
R_xlen_t document_count(const Rcpp::NumericVector& doc_times);

// `what` (a name such as "`n_topics`") must be at least 0.
void check_not_negative(int value, const std::string& what);

// Enough offsets and weights for the documents.
void check_lengths(const Rcpp::IntegerVector& doc_offsets,
                   const Rcpp::NumericVector& doc_time_weights,
                   R_xlen_t n_docs);

// Every non-empty document range inside [0, N), no two overlapping; returns
// the number of tokens the documents own.
R_xlen_t check_document_ranges(const Rcpp::IntegerVector& doc_offsets,
                               R_xlen_t n_docs, R_xlen_t n_tokens);

// Every owned token indexes one of `n_words` columns; `bound` names that
// count in the message.
void check_word_indices(const Rcpp::IntegerVector& words,
                        const Rcpp::IntegerVector& doc_offsets,
                        R_xlen_t n_docs, int n_words,
                        const std::string& bound);

// At least one topic whenever some document owns a token.
void check_topics_for_tokens(int n_topics, R_xlen_t owned,
                             const std::string& what);

// A training state: z of length N whose owned entries are topics 0..K-1,
// and psi K x 2.
void check_topic_state(const Rcpp::IntegerVector& z,
                       const Rcpp::IntegerVector& doc_offsets,
                       R_xlen_t n_docs, R_xlen_t n_tokens, int n_topics);
void check_beta_state(const Rcpp::NumericMatrix& psi, int n_topics);
// A running mean of topic-word counts: n_topics x vocab_size, every entry
// finite and >= 0.
void check_count_mean(const Rcpp::NumericMatrix& mean, int n_topics,
                      int vocab_size);

// An averaged fold-in: burnin >= 0, thin >= 1 and at least one kept sweep
// after the burn-in among n_iter; and the sums of the kept counts (at most
// `owned` tokens per kept sweep) exact in a double.
void check_kept_sweeps(int n_iter, int burnin, int thin, R_xlen_t owned);

// General priors: alpha with one finite entry >= 0 per topic; beta >= 0,
// boost K x C of finite entries >= 0 and beta_index (one per word) in
// [0, C], every beta + boost positive.
void check_alpha_vector(const Rcpp::NumericVector& alpha, int n_topics);
// A K x D table of each document's alpha_dk (covariates): its size and
// every entry finite and >= 0.
void check_doc_alpha(const Rcpp::NumericMatrix& doc_alpha, int n_topics,
                     R_xlen_t n_docs);
void check_topic_word_prior(double beta, const Rcpp::NumericMatrix& boost,
                            const Rcpp::IntegerVector& beta_index,
                            int n_topics, int vocab_size);
// learn = (alpha 0/1, beta 0/1, burnin >= 0, every >= 1); beta learned
// only from a positive start.
void check_learn_schedule(const Rcpp::IntegerVector& learn, double beta);
// One entry per word, each 0 or a topic 1..n_topics.
void check_word_topics(const Rcpp::IntegerVector& word_topics, int n_topics,
                       int vocab_size);

}  // namespace quillmere

#endif  // QUILLMERE_CHECKS_H
