// What every part of the native core shares: the index type, the corpus as
// the samplers read it, and the two tests of IEEE values the samplers use.
// The core is plain C++14 on arrays and structs; nothing here knows R.
#ifndef QUILLMERE_CORE_TYPES_H
#define QUILLMERE_CORE_TYPES_H

#include <cmath>
#include <cstddef>
#include <limits>

// The steps of the token loop and the models' formulas must be inlined into
// the loop, so that the compiler keeps the model in registers and the
// vector kernels form the weights with their own instructions rather than
// call a copy made for others; GCC and Clang are told so.
#if defined(__GNUC__)
#define QUILLMERE_INLINE inline __attribute__((always_inline))
#else
#define QUILLMERE_INLINE inline
#endif

namespace quillmere {

// Positions and sizes: 64-bit, so that flat positions in K x D and K x V
// tables never overflow.
using Index = std::ptrdiff_t;

// Document d owns the tokens offsets[d] up to, not including,
// offsets[d + 1]; a document whose end is not past its start is empty.
// `offsets` has n_docs + 1 entries; `times` and `weights` n_docs.
struct Corpus {
  const int* words;
  const int* offsets;
  const double* times;
  const double* weights;
  Index n_docs;
  Index n_tokens;
};

// Number of tokens the documents own.
inline Index owned_tokens(const Corpus& c) {
  Index owned = 0;
  for (Index d = 0; d < c.n_docs; ++d) {
    if (c.offsets[d + 1] > c.offsets[d])
      owned += c.offsets[d + 1] - c.offsets[d];
  }
  return owned;
}

inline bool is_nan(double x) { return std::isnan(x); }

constexpr double kNegInf = -std::numeric_limits<double>::infinity();

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TYPES_H
