// The sampler's token layout, built straight from the slots of a documents x
// terms compressed sparse column matrix: no transposed copy of the corpus,
// one pass to count and one to fill.
#ifndef QUILLMERE_CORE_TOKEN_LAYOUT_H
#define QUILLMERE_CORE_TOKEN_LAYOUT_H

#include <vector>

#include "types.h"

namespace quillmere {

// The matrix's row indices, column starts and counts (a dgCMatrix's i, p
// and x slots) with `n_docs` rows; term t is its column term_columns[t]
// (0-based), so that columns can be reordered or left out without copying
// the matrix. The caller has checked them: column starts rising from 0,
// term columns inside the matrix, and in the columns read row indices in
// 0..n_docs-1 and whole counts >= 0 that add up to `n_tokens`, at most
// INT_MAX.
struct SparseCounts {
  const int* doc_index;
  const int* term_starts;
  const double* counts;
  int n_docs;
  const int* term_columns;
  int n_terms;
  Index n_tokens;
};

// Documents in order; within a document terms in order, each repeated by
// its count. Tables in the caller's Storage (policies.h).
template <typename Storage>
struct TokenLayout {
  typename Storage::Ints words;    // 0-based term of every token
  typename Storage::Ints offsets;  // n_docs + 1 starts, 0 first
  typename Storage::Ints lengths;  // tokens of each document
};

template <typename Storage>
TokenLayout<Storage> layout_tokens(const Storage& storage,
                                   const SparseCounts& m) {
  const int* row = m.doc_index;
  const double* x = m.counts;
  const int* p = m.term_starts;
  const int* col = m.term_columns;

  TokenLayout<Storage> out;
  out.lengths = storage.ints(m.n_docs);
  int* len = Storage::data(out.lengths);
  for (int t = 0; t < m.n_terms; ++t) {
    for (int e = p[col[t]]; e < p[col[t] + 1]; ++e) {
      len[row[e]] += static_cast<int>(x[e]);
    }
  }
  out.offsets = storage.ints(static_cast<Index>(m.n_docs) + 1);
  int* off = Storage::data(out.offsets);
  for (int d = 0; d < m.n_docs; ++d) off[d + 1] = off[d] + len[d];

  // Terms are visited in order, so each document's cursor moves through
  // its terms in vocabulary order.
  out.words = storage.ints(m.n_tokens);
  int* words = Storage::data(out.words);
  std::vector<int> next(off, off + m.n_docs);
  for (int t = 0; t < m.n_terms; ++t) {
    for (int e = p[col[t]]; e < p[col[t] + 1]; ++e) {
      int& at = next[static_cast<std::size_t>(row[e])];
      const int n = static_cast<int>(x[e]);
      for (int i = 0; i < n; ++i) words[at + i] = t;
      at += n;
    }
  }
  return out;
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TOKEN_LAYOUT_H
