// The sparse training sampler: the same conditional as the dense sweep,
// drawn through the bucket decomposition of Yao, Mimno and McCallum (KDD
// 2009). With b_k = tf_k / (n_k + V beta), a token's weight for topic k,
//   (n_dk + alpha) (n_kw + beta) / (n_k + V beta) tf_k,
// is the sum of three terms:
//   smoothing  s_k = alpha beta b_k            every topic
//   document   r_k = beta n_dk b_k             topics the document holds
//   word       n_kw c_k, c_k = (n_dk + alpha) b_k   topics the word holds
// The smoothing and document totals move by two terms per token; the word
// total is summed over the word's list of topics. A token costs the topics
// its document and its word hold, not K. Every draw is exact: one uniform
// value per token picks the bucket and the topic within it.
//
// The time factor tf_k is constant within a document but not across
// documents, so s_k and c_k are formed afresh for every document (K
// products of tf_k and 1 / (n_k + V beta), beside the K factors the dense
// sweep forms too); within the document they move only where a count
// moves. Forming them afresh also keeps the running totals from drifting
// over the corpus.
//
// Plain arrays only: the document and topic counts are the caller's dense
// tables, the word counts live in the lists (written back to the dense
// table after a sweep), and the uniform draws come from a functor.
#ifndef QUILLMERE_SWEEP_SPARSE_H
#define QUILLMERE_SWEEP_SPARSE_H

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quillmere {

namespace sparse {

// One topic of a word and the word's count in it.
struct Entry {
  int topic;
  int count;
};

// Every word's topics with a non-zero count and their counts, in topic
// order: a token reads its word's list front to back, never the K x V
// table. The order is a function of the counts alone, so a chain run in
// pieces (each rebuilding the lists) draws as the unbroken one. A word of f
// tokens has room for min(K, f) topics, which it can never exceed, so
// nothing is allocated once the lists are laid out.
class WordTopics {
 public:
  // Room for every word of the owned tokens (documents d own
  // offsets[d] .. offsets[d + 1] - 1).
  void allocate(const int* words, const int* offsets, std::int64_t n_docs,
                int vocab_size, int n_topics) {
    freq_.assign(static_cast<std::size_t>(vocab_size), 0);
    for (std::int64_t d = 0; d < n_docs; ++d) {
      for (int i = offsets[d]; i < offsets[d + 1]; ++i) ++freq_[words[i]];
    }
    start_.assign(static_cast<std::size_t>(vocab_size) + 1, 0);
    for (int w = 0; w < vocab_size; ++w) {
      const std::int64_t room = std::min<std::int64_t>(freq_[w], n_topics);
      start_[w + 1] = start_[w] + room;
    }
    size_.assign(static_cast<std::size_t>(vocab_size), 0);
    entries_.assign(static_cast<std::size_t>(start_[vocab_size]),
                    Entry{0, 0});
  }

  // The lists of the dense K x V counts.
  void build(const int* nkw, int n_topics, int vocab_size) {
    for (int w = 0; w < vocab_size; ++w) {
      const int* col = nkw + static_cast<std::int64_t>(w) * n_topics;
      Entry* e = begin(w);
      int n = 0;
      for (int k = 0; k < n_topics; ++k) {
        if (col[k] > 0) e[n++] = Entry{k, col[k]};
      }
      size_[w] = n;
    }
  }

  // The lists back into the dense K x V counts.
  void write(int* nkw, int n_topics, int vocab_size) const {
    std::fill(nkw, nkw + static_cast<std::int64_t>(n_topics) * vocab_size, 0);
    for (int w = 0; w < vocab_size; ++w) {
      int* col = nkw + static_cast<std::int64_t>(w) * n_topics;
      const Entry* e = entries_.data() + start_[w];
      for (int j = 0; j < size_[w]; ++j) col[e[j].topic] = e[j].count;
    }
  }

  Entry* begin(int w) { return entries_.data() + start_[w]; }
  int size(int w) const { return size_[w]; }
  std::int64_t room(int w) const { return start_[w + 1] - start_[w]; }

  // The word holds topic k.
  void decrement(int w, int k) {
    Entry* e = begin(w);
    const int n = size_[w];
    Entry* at = find(e, n, k);
    if (--at->count > 0) return;
    std::copy(at + 1, e + n, at);
    size_[w] = n - 1;
  }

  // A token of word w moved from the topic of entry `from` to topic k, whose
  // entry is at `to` (-1: not known, perhaps absent). The old entry goes
  // first, so that the list never holds more topics than the word has
  // tokens.
  void move(int w, int from, int to, int k) {
    Entry* e = begin(w);
    if (--e[from].count == 0) {
      std::copy(e + from + 1, e + size_[w], e + from);
      --size_[w];
      if (to > from) --to;
    }
    if (to >= 0) {
      ++e[to].count;
      return;
    }
    const int n = size_[w];
    Entry* at = find(e, n, k);
    if (at != e + n && at->topic == k) {
      ++at->count;
      return;
    }
    std::copy_backward(at, e + n, e + n + 1);
    *at = Entry{k, 1};
    size_[w] = n + 1;
  }

  // The mean list length over the tokens, each word counted by its tokens.
  double mean_length() const {
    double sum = 0.0;
    double n = 0.0;
    for (std::size_t w = 0; w < size_.size(); ++w) {
      sum = sum + static_cast<double>(freq_[w]) * size_[w];
      n = n + static_cast<double>(freq_[w]);
    }
    return n > 0.0 ? sum / n : 0.0;
  }

  // Hints the cache to fetch word w's list; no effect on results.
  void prefetch(int w) const {
#if defined(__GNUC__)
    const char* p = reinterpret_cast<const char*>(entries_.data() + start_[w]);
    const std::int64_t bytes = static_cast<std::int64_t>(size_[w]) * 8;
    for (std::int64_t b = 0; b < bytes && b < 1024; b += 64) {
      __builtin_prefetch(p + b);
    }
#else
    (void)w;
#endif
  }

 private:
  // The first entry whose topic is not below k.
  static Entry* find(Entry* e, int n, int k) {
    return std::lower_bound(e, e + n, k, [](const Entry& x, int t) {
      return x.topic < t;
    });
  }

  std::vector<std::int64_t> freq_;
  std::vector<std::int64_t> start_;
  std::vector<int> size_;
  std::vector<Entry> entries_;
};

// The topics the current document holds, in no particular order, with
// each topic's place in the list (-1: absent).
class DocTopics {
 public:
  void allocate(int n_topics) {
    list_.assign(static_cast<std::size_t>(n_topics), 0);
    place_.assign(static_cast<std::size_t>(n_topics), -1);
    size_ = 0;
  }
  void add(int k) {
    place_[k] = size_;
    list_[size_++] = k;
  }
  void remove(int k) {
    const int at = place_[k];
    const int last = list_[--size_];
    list_[at] = last;
    place_[last] = at;
    place_[k] = -1;
  }
  void clear() {
    for (int j = 0; j < size_; ++j) place_[list_[j]] = -1;
    size_ = 0;
  }
  bool holds(int k) const { return place_[k] >= 0; }
  const int* topics() const { return list_.data(); }
  int size() const { return size_; }

 private:
  std::vector<int> list_;
  std::vector<int> place_;
  int size_ = 0;
};

// The dense tables of the chain. The sampler moves ndk and nk as it goes
// and keeps the word counts in its lists; write_word_counts() brings nkw up
// to date.
struct Counts {
  int* ndk;  // K x D
  int* nkw;  // K x V
  int* nk;   // K
};

struct Priors {
  double alpha;
  double beta;
  double v_beta;  // V beta
};

// Which bucket a draw fell in, for tests of the decomposition.
struct Buckets {
  double smoothing;
  double document;
  double word;
};

class Sampler {
 public:
  // Everything the sweeps need, allocated here once.
  void allocate(const int* words, const int* offsets, std::int64_t n_docs,
                int vocab_size, int n_topics) {
    K_ = n_topics;
    words_.allocate(words, offsets, n_docs, vocab_size, n_topics);
    doc_.allocate(n_topics);
    const std::size_t k = static_cast<std::size_t>(n_topics);
    inv_.assign(k, 0.0);
    s_.assign(k, 0.0);
    r_.assign(k, 0.0);
    c_.assign(k, 0.0);
    int longest = 0;
    for (int w = 0; w < vocab_size; ++w) {
      longest = std::max(longest, static_cast<int>(std::min<std::int64_t>(
                                      words_.room(w), n_topics)));
    }
    word_terms_.assign(static_cast<std::size_t>(longest) + 1, 0.0);
    block_sums_.assign(static_cast<std::size_t>(longest) / kBlock + 1, 0.0);
  }

  // The word lists and topic terms of the counts as they stand (after the
  // start's counts).
  void build(const Counts& n, const Priors& p, int vocab_size) {
    vocab_size_ = vocab_size;
    words_.build(n.nkw, K_, vocab_size);
    for (int k = 0; k < K_; ++k) {
      inv_[k] = 1.0 / (static_cast<double>(n.nk[k]) + p.v_beta);
    }
  }

  // The word counts of the lists into the dense table, which the sparse
  // sweeps leave as it was.
  void write_word_counts(const Counts& n) const {
    words_.write(n.nkw, K_, vocab_size_);
  }

  // Whether a dense sweep would be cheaper than a sparse one now: while
  // the words' lists hold more than this share of the topics on average (at
  // the random start they hold nearly all), forming every topic's weight in
  // order costs less than gathering them from the lists. A list entry cost
  // 3 to 7 times a dense topic in bench/sparse.md. Either sweep draws from
  // the same conditionals.
  static constexpr double kDenseShare = 0.12;
  bool prefers_dense() const { return words_.mean_length() > kDenseShare * K_; }

  // Resamples tokens begin .. stop - 1 of document d, whose tokens are
  // begin .. end - 1 and whose time factors are tf (K values in [0, 1]).
  // uniform() gives one draw in [0, 1) per token. With stop < end the
  // document is left open: token `stop` can then be examined by
  // conditional() (tests only).
  template <typename Uniform>
  void resample_document(const Counts& n, const Priors& p, std::int64_t d,
                         const double* tf, const int* words, int begin,
                         int end, int stop, int* z, Uniform& uniform) {
    open_document(n, p, d, tf, begin, end, z);
    for (int i = begin; i < stop; ++i) {
      const int w = words[i];
      const int k_old = z[i];
      take_out(n, p, k_old);
      if (i + 1 < stop) words_.prefetch(words[i + 1]);
      const Pick pick = draw(w, k_old, uniform());
      if (pick.topic != k_old) {
        words_.move(w, pick.old_place, pick.place, pick.topic);
      }
      put_back(n, p, pick.topic);
      z[i] = pick.topic;
    }
    if (stop == end) close_document();
  }

  // Token i of the open document taken out of the counts; each topic's
  // weight as the three buckets hold it into out (K values), and the
  // buckets' totals. The token is not put back.
  Buckets conditional(const Counts& n, const Priors& p, int w, int k_old,
                      double* out) {
    remove(n, p, w, k_old);
    for (int k = 0; k < K_; ++k) out[k] = s_[k];
    for (int j = 0; j < doc_.size(); ++j) {
      const int k = doc_.topics()[j];
      out[k] = out[k] + r_[k];
    }
    const Entry* e = words_.begin(w);
    double q = 0.0;
    for (int j = 0; j < words_.size(w); ++j) {
      const double t = c_[e[j].topic] * e[j].count;
      out[e[j].topic] = out[e[j].topic] + t;
      q = q + t;
    }
    words_.write(n.nkw, K_, static_cast<int>(vocab_size_));
    return Buckets{s_total_, r_total_, q};
  }

 private:
  // Every topic's terms for document d, whose topics are z[begin .. end-1].
  // r_k is 0 outside the document's topics whenever no document is open.
  void open_document(const Counts& n, const Priors& p, std::int64_t d,
                     const double* tf, int begin, int end, const int* z) {
    nd_ = n.ndk + d * K_;
    tf_ = tf;
    const double ab = p.alpha * p.beta;
    double s = 0.0;
    for (int k = 0; k < K_; ++k) {
      const double b = tf[k] * inv_[k];
      s_[k] = ab * b;
      s = s + s_[k];
      c_[k] = p.alpha * b;
    }
    s_total_ = s;
    doc_.clear();
    for (int i = begin; i < end; ++i) {
      if (!doc_.holds(z[i])) doc_.add(z[i]);
    }
    double r = 0.0;
    for (int j = 0; j < doc_.size(); ++j) {
      const int k = doc_.topics()[j];
      const double nd = static_cast<double>(nd_[k]);
      const double b = tf[k] * inv_[k];
      r_[k] = (p.beta * nd) * b;
      c_[k] = (nd + p.alpha) * b;
      r = r + r_[k];
    }
    r_total_ = r;
  }

  void close_document() {
    for (int j = 0; j < doc_.size(); ++j) r_[doc_.topics()[j]] = 0.0;
    doc_.clear();
  }

  // Forms topic k's terms again after its counts moved.
  void refresh(const Counts& n, const Priors& p, int k) {
    inv_[k] = 1.0 / (static_cast<double>(n.nk[k]) + p.v_beta);
    const double b = tf_[k] * inv_[k];
    const double nd = static_cast<double>(nd_[k]);
    const double s = (p.alpha * p.beta) * b;
    s_total_ = (s_total_ - s_[k]) + s;
    s_[k] = s;
    const double r = (p.beta * nd) * b;
    r_total_ = (r_total_ - r_[k]) + r;
    r_[k] = r;
    c_[k] = (nd + p.alpha) * b;
  }

  // A token of topic k out of the document and topic counts; its word's
  // list is left alone until the draw is known (most tokens keep their
  // topic, and then the list does not change).
  void take_out(const Counts& n, const Priors& p, int k) {
    --nd_[k];
    --n.nk[k];
    if (nd_[k] == 0) doc_.remove(k);
    refresh(n, p, k);
    if (doc_.size() == 0) r_total_ = 0.0;
  }

  void put_back(const Counts& n, const Priors& p, int k) {
    ++nd_[k];
    ++n.nk[k];
    if (nd_[k] == 1) doc_.add(k);
    refresh(n, p, k);
  }

  void remove(const Counts& n, const Priors& p, int w, int k) {
    take_out(n, p, k);
    words_.decrement(w, k);
  }

  // The topic of one draw u in [0, 1): the word bucket first (the largest
  // after a few sweeps), then the document's, then the smoothing bucket.
  // Rounding can leave a scaled draw past a bucket's last sum; it then
  // takes the bucket's last topic of positive weight.
  // The drawn topic, the place of its entry in the word's list when the
  // draw fell in the word bucket (else -1), and the place of the token's
  // old topic, whose count in the list still includes the token.
  struct Pick {
    int topic;
    int place;
    int old_place;
  };

  Pick draw(int w, int k_old, double u) {
    const Entry* e = words_.begin(w);
    const int size = words_.size(w);
    double* terms = word_terms_.data();
    double* blocks = block_sums_.data();
    // The word bucket's terms, summed in blocks: the blocks' chains of
    // additions are independent, so the processor overlaps them, and the
    // draw then walks the block sums before the terms of one block.
    int old_place = 0;
    const int n_blocks = (size + kBlock - 1) / kBlock;
    double q = 0.0;
    for (int b = 0; b < n_blocks; ++b) {
      const int end = std::min(size, (b + 1) * kBlock);
      double sum = 0.0;
      for (int j = b * kBlock; j < end; ++j) {
        int count = e[j].count;
        if (e[j].topic == k_old) {
          --count;
          old_place = j;
        }
        const double t = c_[e[j].topic] * count;
        terms[j] = t;
        sum = sum + t;
      }
      blocks[b] = sum;
      q = q + sum;
    }
    const double u_total = u * ((q + r_total_) + s_total_);
    if (u_total < q) {
      const int j = pick_term(terms, blocks, n_blocks, size, u_total);
      return Pick{e[j].topic, j, old_place};
    }
    return Pick{draw_outside_word(u_total - q), -1, old_place};
  }

  // The place of the term a target below the bucket's total falls on; past
  // the last sum (rounding), the last term of positive weight.
  static int pick_term(const double* terms, const double* blocks,
                       int n_blocks, int size, double target) {
    double sum = 0.0;
    int b = 0;
    for (; b < n_blocks - 1; ++b) {
      if (target < sum + blocks[b]) break;
      sum = sum + blocks[b];
    }
    int last = -1;
    for (int j = b * kBlock; j < size; ++j) {
      if (terms[j] <= 0.0) continue;
      sum = sum + terms[j];
      last = j;
      if (target < sum) return j;
    }
    if (last >= 0) return last;
    for (int j = size - 1; j > 0; --j) {
      if (terms[j] > 0.0) return j;
    }
    return 0;
  }

  // The topic of a scaled draw past the word bucket.
  int draw_outside_word(double target) {
    int last = -1;
    if (target < r_total_ && doc_.size() > 0) {
      const int* dk = doc_.topics();
      double sum = 0.0;
      for (int j = 0; j < doc_.size(); ++j) {
        const double t = r_[dk[j]];
        if (t <= 0.0) continue;
        sum = sum + t;
        last = dk[j];
        if (target < sum) return last;
      }
      if (last >= 0) return last;
    } else {
      target = target - r_total_;
    }
    double sum = 0.0;
    for (int k = 0; k < K_; ++k) {
      if (s_[k] <= 0.0) continue;
      sum = sum + s_[k];
      last = k;
      if (target < sum) return k;
    }
    return last < 0 ? 0 : last;
  }

  int K_ = 0;
  int vocab_size_ = 0;
  WordTopics words_;
  DocTopics doc_;
  std::vector<double> inv_;  // 1 / (n_k + V beta)
  std::vector<double> s_;
  std::vector<double> r_;
  std::vector<double> c_;
  static constexpr int kBlock = 16;
  std::vector<double> word_terms_;
  std::vector<double> block_sums_;
  int* nd_ = nullptr;
  const double* tf_ = nullptr;
  double s_total_ = 0.0;
  double r_total_ = 0.0;
};

}  // namespace sparse

}  // namespace quillmere

#endif  // QUILLMERE_SWEEP_SPARSE_H
