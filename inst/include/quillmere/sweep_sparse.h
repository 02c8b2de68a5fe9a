// The sparse training sampler: the same conditional as the dense sweep,
// drawn through the bucket decomposition of Yao, Mimno and McCallum (KDD
// 2009). With b_k = tf_k / (n_k + V beta), a token's weight for topic k,
//   (n_dk + alpha_k) (n_kw + beta) / (n_k + V beta) tf_k,
// is the sum of three terms:
//   smoothing  s_k = alpha_k beta b_k          every topic
//   document   r_k = beta n_dk b_k             topics the document holds
//   word       n_kw c_k, c_k = (n_dk + alpha_k) b_k   topics the word holds
// alpha_k may differ by topic (a symmetric prior has them all equal); beta
// is one number for every word.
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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillmere {

namespace sparse {

// Every word's topics with a non-zero count and their counts, in topic
// order: a token reads its word's list front to back, never the K x V
// table. The order is a function of the counts alone, so a chain run in
// pieces (each rebuilding the lists) draws as the unbroken one.
//
// A word of f tokens can never hold more than min(K, f) topics, and the
// pool is allocated once with that room for every word, so nothing is
// allocated in a sweep. The lists are not laid out at that room, though:
// they hold a fraction of it, and lists spread over the whole room took
// several times as long to read as lists packed tightly (their fetches
// then miss the address translation caches too). So build() packs the
// lists with a little slack each, in word order; a list that outgrows its
// place moves to the pool's unused end with twice its size; and when the
// end is used up, the lists are packed tightly in place and the growing
// one moves to the end, which then has room for it. Only the pool's
// packed part is ever written, so its unused end costs no memory.
//
// A list is stored in groups of four entries, each group four topics then
// their four counts (32 bytes), so that a token reads one contiguous run
// and the word bucket takes four entries per load. Every place past a
// list's last entry holds topic K, whose coefficient is kept at 0, and
// count 0: such a place adds exactly nothing and is never drawn.
class WordTopics {
 public:
  static constexpr int kGroup = 4;

  // Room for every word of the owned tokens (documents d own
  // offsets[d] .. offsets[d + 1] - 1).
  void allocate(const int* words, const int* offsets, std::int64_t n_docs,
                int vocab_size, int n_topics) {
    K_ = n_topics;
    freq_.assign(static_cast<std::size_t>(vocab_size), 0);
    for (std::int64_t d = 0; d < n_docs; ++d) {
      for (int i = offsets[d]; i < offsets[d + 1]; ++i) ++freq_[words[i]];
    }
    lists_.assign(static_cast<std::size_t>(vocab_size), List{0, 0, 0});
    limit_.assign(static_cast<std::size_t>(vocab_size), 0);
    order_.assign(static_cast<std::size_t>(vocab_size), 0);
    // Every word's limit and, past them, the largest limit once more: a
    // tightly packed pool then always has room at its end for any list.
    capacity_ = 0;
    int largest = 0;
    for (int w = 0; w < vocab_size; ++w) {
      const std::int64_t room = std::min<std::int64_t>(freq_[w], n_topics);
      limit_[w] = groups(room) * kGroup;
      largest = std::max(largest, limit_[w]);
      capacity_ += 2 * static_cast<std::int64_t>(limit_[w]);
    }
    capacity_ += 2 * static_cast<std::int64_t>(largest);
    // Not value-initialised: pages the lists never reach stay unmapped.
    data_.reset(new int[static_cast<std::size_t>(capacity_) + 1]);
    used_ = 0;
  }

  // The lists of the dense K x V counts, packed in word order.
  void build(const int* nkw, int n_topics, int vocab_size) {
    used_ = 0;
    for (int w = 0; w < vocab_size; ++w) {
      const int* col = nkw + static_cast<std::int64_t>(w) * n_topics;
      int n = 0;
      for (int k = 0; k < n_topics; ++k) n += col[k] > 0;
      List& l = lists_[w];
      l.start = used_;
      l.size = n;
      l.room = std::min(limit_[w], round_up(n + n / 4 + kGroup));
      used_ += 2 * static_cast<std::int64_t>(l.room);
      int* e = begin(w);
      int j = 0;
      for (int k = 0; k < n_topics; ++k) {
        if (col[k] > 0) {
          topic(e, j) = k;
          count(e, j) = col[k];
          ++j;
        }
      }
      pad(e, n, l.room);
    }
  }

  // The lists back into the dense K x V counts.
  void write(int* nkw, int n_topics, int vocab_size) const {
    std::fill(nkw, nkw + static_cast<std::int64_t>(n_topics) * vocab_size, 0);
    for (int w = 0; w < vocab_size; ++w) {
      int* col = nkw + static_cast<std::int64_t>(w) * n_topics;
      const int* e = begin(w);
      for (int j = 0; j < size(w); ++j) col[topic(e, j)] = count(e, j);
    }
  }

  int* begin(int w) { return data_.get() + lists_[w].start; }
  const int* begin(int w) const { return data_.get() + lists_[w].start; }
  int size(int w) const { return lists_[w].size; }
  // The most topics word w's list can hold.
  int size_limit(int w) const { return limit_[w]; }

  // Entry j of a list: its topic and its count.
  static int& topic(int* e, int j) {
    return e[2 * kGroup * (j / kGroup) + j % kGroup];
  }
  static int& count(int* e, int j) {
    return e[2 * kGroup * (j / kGroup) + kGroup + j % kGroup];
  }
  static int topic(const int* e, int j) {
    return e[2 * kGroup * (j / kGroup) + j % kGroup];
  }
  static int count(const int* e, int j) {
    return e[2 * kGroup * (j / kGroup) + kGroup + j % kGroup];
  }
  static int round_up(int n) { return groups(n) * kGroup; }
  static int groups(std::int64_t n) {
    return static_cast<int>((n + kGroup - 1) / kGroup);
  }

  // The word holds topic k.
  void decrement(int w, int k) {
    int* e = begin(w);
    const int at = find(e, size(w), k);
    if (--count(e, at) == 0) erase(w, at);
  }

  // A token of word w moved from topic k_old, which the word holds, to
  // topic k, whose entry is at `to` (-1: not known, perhaps absent). The
  // old entry goes first, so that the list never holds more topics than
  // the word has tokens.
  void move(int w, int k_old, int to, int k) {
    int* e = begin(w);
    const int from = find(e, size(w), k_old);
    if (to < 0 && count(e, from) == 1 && replace(e, size(w), from, k)) return;
    if (--count(e, from) == 0) {
      erase(w, from);
      if (to > from) --to;
    }
    if (to >= 0) {
      ++count(e, to);
      return;
    }
    const int n = size(w);
    const int at = find(e, n, k);
    if (at < n && topic(e, at) == k) {
      ++count(e, at);
      return;
    }
    if (n == lists_[w].room) e = grow(w);
    for (int j = n; j > at; --j) {
      topic(e, j) = topic(e, j - 1);
      count(e, j) = count(e, j - 1);
    }
    topic(e, at) = k;
    count(e, at) = 1;
    lists_[w].size = n + 1;
  }

  // The mean list length over the tokens, each word counted by its tokens.
  double mean_length() const {
    double sum = 0.0;
    double n = 0.0;
    for (std::size_t w = 0; w < freq_.size(); ++w) {
      sum = sum + static_cast<double>(freq_[w]) * lists_[w].size;
      n = n + static_cast<double>(freq_[w]);
    }
    return n > 0.0 ? sum / n : 0.0;
  }

  // Hints the cache to fetch word w's list, or only where it lies; no
  // effect on results. A token's list is out of cache more often than not
  // (the lists of a large corpus take tens of MB), and so is the small
  // record of where it lies: fetching that record several tokens ahead
  // lets the list's own fetch, a few tokens ahead, start without waiting.
  void prefetch(int w) const {
#if defined(__GNUC__)
    const char* p = reinterpret_cast<const char*>(begin(w));
    const std::int64_t bytes =
        static_cast<std::int64_t>(groups(size(w))) * 2 * kGroup * 4;
    for (std::int64_t b = 0; b < bytes && b < 4096; b += 64) {
      __builtin_prefetch(p + b);
    }
#else
    (void)w;
#endif
  }
  // Reads the first place of word w's list. Fetch hints that miss the
  // address translation caches were dropped where measured; a read is not,
  // and leaves the translation in place for the list's fetch that follows.
  void touch(int w) const {
#if defined(__GNUC__)
    const int first = *begin(w);
    __asm__ volatile("" : : "r"(first));
#else
    (void)w;
#endif
  }
  void prefetch_place(int w) const {
#if defined(__GNUC__)
    __builtin_prefetch(&lists_[w]);
#else
    (void)w;
#endif
  }

 private:
  // The first entry whose topic is not below k.
  static int find(const int* e, int n, int k) {
    int lo = 0;
    int hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (topic(e, mid) < k) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  // Entry `from` (count 1) gives way to topic k when the list does not
  // hold k: one shift of the entries between the two places instead of an
  // erase and an insert that each shift the list's tail; the list keeps
  // its size, so it never has to grow here. False (nothing done) when the
  // list holds k.
  static bool replace(int* e, int n, int from, int k) {
    const int at = find(e, n, k);
    if (at < n && topic(e, at) == k) return false;
    int j = from;
    if (at > from) {
      for (; j + 1 < at; ++j) {
        topic(e, j) = topic(e, j + 1);
        count(e, j) = count(e, j + 1);
      }
    } else {
      for (; j > at; --j) {
        topic(e, j) = topic(e, j - 1);
        count(e, j) = count(e, j - 1);
      }
    }
    topic(e, j) = k;
    count(e, j) = 1;
    return true;
  }

  // Places n .. room - 1 of a list: topic K, count 0.
  void pad(int* e, int n, int room) const {
    for (int j = n; j < room; ++j) {
      topic(e, j) = K_;
      count(e, j) = 0;
    }
  }

  // Word w's list, full, moved where it has room for more; returns its new
  // place. A word's limit is never reached here: the list holds fewer
  // topics than the word has tokens while one of them is being moved.
  int* grow(int w) {
    List& l = lists_[w];
    const int want = std::min(limit_[w], round_up(2 * l.size + kGroup));
    if (used_ + 2 * static_cast<std::int64_t>(want) > capacity_) {
      pack();
      if (l.room > l.size) return begin(w);
    }
    // Packed, the lists leave room for the largest limit at the end.
    const int room = want;
    int* to = data_.get() + used_;
    const int* from = begin(w);
    std::copy(from, from + 2 * static_cast<std::ptrdiff_t>(l.room), to);
    pad(to, l.room, room);
    l.start = used_;
    l.room = room;
    used_ += 2 * static_cast<std::int64_t>(room);
    return to;
  }

  // Every list moved down to the lowest place it can take, in the order
  // the lists lie in, with no more room than its groups: each list then
  // starts at or below where it was, so moving them in that order never
  // overwrites one not yet moved.
  void pack() {
    const int n_words = static_cast<int>(lists_.size());
    for (int w = 0; w < n_words; ++w) order_[w] = w;
    std::sort(order_.begin(), order_.end(), [this](int a, int b) {
      return lists_[a].start < lists_[b].start;
    });
    std::int64_t at = 0;
    for (const int w : order_) {
      List& l = lists_[w];
      const int room = round_up(l.size);
      int* from = begin(w);
      std::copy(from, from + 2 * static_cast<std::ptrdiff_t>(room),
                data_.get() + at);
      l.start = at;
      l.room = room;
      at += 2 * static_cast<std::int64_t>(room);
    }
    used_ = at;
  }

  // Entries from `at` on move down one place.
  void erase(int w, int at) {
    int* e = begin(w);
    const int n = size(w) - 1;
    for (int j = at; j < n; ++j) {
      topic(e, j) = topic(e, j + 1);
      count(e, j) = count(e, j + 1);
    }
    lists_[w].size = n;
    topic(e, n) = K_;
    count(e, n) = 0;
  }

  // Where a word's list starts in the pool, its entries and its places.
  struct List {
    std::int64_t start;
    int size;
    int room;
  };

  int K_ = 0;
  std::vector<std::int64_t> freq_;
  std::vector<List> lists_;
  std::vector<int> limit_;  // groups(min(K, f)) * 4 places
  std::vector<int> order_;  // scratch of pack()
  std::unique_ptr<int[]> data_;
  std::int64_t capacity_ = 0;
  std::int64_t used_ = 0;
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

// The word bucket's terms c[t] (n - [t == k_old]) of a list's groups
// (WordTopics), summed in four lanes: lane j holds entries j, j + 4, j + 8,
// ... in list order, and acc[4 g + j] is lane j's running sum after group
// g. The bucket's total is ((L0 + L1) + L2) + L3 of the lanes' totals L.
// Each lane's running sums never fall (no term is negative), so the draw
// finds its entry by counting the sums at or below its target. This is the
// portable form; sweep_sparse_avx2.h has the same operations four lanes
// per instruction, so both give the same bits and the same draws.
struct PortableWords {
  static void sum(const int* e, int n_groups, int k_old, const double* c,
                  double* acc, double* lanes) {
    double a[4] = {0.0, 0.0, 0.0, 0.0};
    for (int g = 0; g < n_groups; ++g) {
      const int* topics = e + 8 * static_cast<std::ptrdiff_t>(g);
      const int* counts = topics + 4;
      for (int j = 0; j < 4; ++j) {
        const int n = counts[j] - (topics[j] == k_old ? 1 : 0);
        a[j] = a[j] + c[topics[j]] * static_cast<double>(n);
        acc[4 * g + j] = a[j];
      }
    }
    for (int j = 0; j < 4; ++j) lanes[j] = a[j];
  }

  // The number of groups whose running sum in `lane` is at most target.
  static int below(const double* acc, int n_groups, int lane, double target) {
    int g = 0;
    while (g < n_groups && acc[4 * g + lane] <= target) ++g;
    return g;
  }
};

// The dense tables of the chain. The sampler moves ndk and nk as it goes
// and keeps the word counts in its lists; write_word_counts() brings nkw up
// to date.
struct Counts {
  int* ndk;  // K x D
  int* nkw;  // K x V
  int* nk;   // K
};

// The priors the terms are formed from. A chain whose priors are learned
// gives new ones between sweeps, and then Sampler::renew_priors().
struct Priors {
  const double* alpha;  // K: alpha_k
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
    // One more: the list's padding topic K, whose coefficient stays 0.
    c_.assign(k + 1, 0.0);
    int longest = 0;
    for (int w = 0; w < vocab_size; ++w) {
      longest = std::max(longest, words_.size_limit(w));
    }
    acc_.assign(static_cast<std::size_t>(WordTopics::groups(longest)) * 4 + 4,
                0.0);
  }

  // The word lists and topic terms of the counts as they stand (after the
  // start's counts).
  void build(const Counts& n, const Priors& p, int vocab_size) {
    vocab_size_ = vocab_size;
    words_.build(n.nkw, K_, vocab_size);
    renew_priors(n, p);
  }

  // The terms kept across documents, formed again for priors that moved
  // (between sweeps; the rest are formed afresh for every document).
  void renew_priors(const Counts& n, const Priors& p) {
    for (int k = 0; k < K_; ++k) {
      inv_[k] = 1.0 / (static_cast<double>(n.nk[k]) + p.v_beta);
    }
  }

  // The word counts of the lists into the dense table, which the sparse
  // sweeps leave as it was.
  void write_word_counts(const Counts& n) const {
    words_.write(n.nkw, K_, vocab_size_);
  }

  // Whether a dense sweep would be cheaper than a sparse one now. A dense
  // sweep costs about K topic weights a token; a sparse one about
  // kTokenCost of them plus kEntryCost per topic of the token's word list
  // (mean over tokens): fitted to sweeps timed on 10 million synthetic
  // tokens at K = 100 to 1000 with lists of 29 to 233 topics
  // (bench/sparse.md). At the random start the lists hold nearly every
  // topic and dense sweeps run; the sparse ones take over within a few
  // sweeps at large K. Either sweep draws from the same conditionals, and
  // the choice is made from the state alone.
  static constexpr double kTokenCost = 75.0;
  static constexpr double kEntryCost = 1.33;
  bool prefers_dense() const {
    return K_ < kTokenCost + kEntryCost * mean_length();
  }

  // Topics per word list, weighted by the words' tokens.
  double mean_length() const { return words_.mean_length(); }

  // Resamples tokens begin .. stop - 1 of document d, whose tokens are
  // begin .. end - 1 and whose time factors are tf (K values in [0, 1]).
  // uniform() gives one draw in [0, 1) per token; Words sums the word
  // bucket (PortableWords or its AVX2 twin). With stop < end the document
  // is left open: token `stop` can then be examined by conditional() (tests
  // only).
  template <typename Words, typename Uniform>
  void resample_document(const Counts& n, const Priors& p, std::int64_t d,
                         const double* tf, const int* words, int begin,
                         int end, int stop, int* z, Uniform& uniform) {
    open_document(n, p, d, tf, begin, end, z);
    for (int i = begin; i < stop; ++i) {
      const int w = words[i];
      const int k_old = z[i];
      take_out(n, p, k_old);
      if (i + kPlaceAhead < stop) words_.prefetch_place(words[i + kPlaceAhead]);
      if (i + kTouchAhead < stop) words_.touch(words[i + kTouchAhead]);
      if (i + kAhead < stop) words_.prefetch(words[i + kAhead]);
      const Pick pick = draw<Words>(w, k_old, uniform());
      if (pick.topic != k_old) words_.move(w, k_old, pick.place, pick.topic);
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
    const int* e = words_.begin(w);
    double q = 0.0;
    for (int j = 0; j < words_.size(w); ++j) {
      const int k = WordTopics::topic(e, j);
      const double t = c_[k] * WordTopics::count(e, j);
      out[k] = out[k] + t;
      q = q + t;
    }
    words_.write(n.nkw, K_, static_cast<int>(vocab_size_));
    return Buckets{s_total_, r_total_, q};
  }

 private:
  // How many tokens ahead the record of where a word's list lies is
  // fetched, the list's first line read, and the whole list fetched
  // (bench/sparse-core.cpp: the best of the distances tried; longer ones
  // were slower).
  static constexpr int kPlaceAhead = 12;
  static constexpr int kTouchAhead = 6;
  static constexpr int kAhead = 4;

  // Every topic's terms for document d, whose topics are z[begin .. end-1].
  // r_k is 0 outside the document's topics whenever no document is open.
  // The smoothing total is summed in four lanes (topics k, k + 4, ...),
  // then ((L0 + L1) + (L2 + L3)): four chains of additions instead of one.
  void open_document(const Counts& n, const Priors& p, std::int64_t d,
                     const double* tf, int begin, int end, const int* z) {
    nd_ = n.ndk + d * K_;
    tf_ = tf;
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    int k = 0;
    for (; k + 4 <= K_; k += 4) {
      for (int j = 0; j < 4; ++j) {
        const double b = tf[k + j] * inv_[k + j];
        s_[k + j] = (p.alpha[k + j] * p.beta) * b;
        lane[j] = lane[j] + s_[k + j];
        c_[k + j] = p.alpha[k + j] * b;
      }
    }
    for (int j = 0; k < K_; ++k, ++j) {
      const double b = tf[k] * inv_[k];
      s_[k] = (p.alpha[k] * p.beta) * b;
      lane[j] = lane[j] + s_[k];
      c_[k] = p.alpha[k] * b;
    }
    s_total_ = (lane[0] + lane[1]) + (lane[2] + lane[3]);
    doc_.clear();
    for (int i = begin; i < end; ++i) {
      if (!doc_.holds(z[i])) doc_.add(z[i]);
    }
    double r = 0.0;
    for (int j = 0; j < doc_.size(); ++j) {
      const int t = doc_.topics()[j];
      const double nd = static_cast<double>(nd_[t]);
      const double b = tf[t] * inv_[t];
      r_[t] = (p.beta * nd) * b;
      c_[t] = (nd + p.alpha[t]) * b;
      r = r + r_[t];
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
    const double s = (p.alpha[k] * p.beta) * b;
    s_total_ = (s_total_ - s_[k]) + s;
    s_[k] = s;
    const double r = (p.beta * nd) * b;
    r_total_ = (r_total_ - r_[k]) + r;
    r_[k] = r;
    c_[k] = (nd + p.alpha[k]) * b;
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
  // takes the bucket's last topic of positive weight. The drawn topic and
  // the place of its entry in the word's list when the draw fell in the
  // word bucket (else -1).
  struct Pick {
    int topic;
    int place;
  };

  template <typename Words>
  Pick draw(int w, int k_old, double u) {
    const int* e = words_.begin(w);
    const int n_groups = WordTopics::groups(words_.size(w));
    double* acc = acc_.data();
    double lanes[4];
    Words::sum(e, n_groups, k_old, c_.data(), acc, lanes);
    const double c0 = lanes[0];
    const double c1 = c0 + lanes[1];
    const double c2 = c1 + lanes[2];
    const double q = c2 + lanes[3];
    const double u_total = u * ((q + r_total_) + s_total_);
    if (u_total < q) {
      int lane = 3;
      double below = c2;
      if (u_total < c0) {
        lane = 0;
        below = 0.0;
      } else if (u_total < c1) {
        lane = 1;
        below = c0;
      } else if (u_total < c2) {
        lane = 2;
        below = c1;
      }
      const double target = u_total - below;
      int g = Words::below(acc, n_groups, lane, target);
      if (g == n_groups) g = last_positive(acc, n_groups, lane);
      const int j = 4 * g + lane;
      return Pick{WordTopics::topic(e, j), j};
    }
    return Pick{draw_outside_word(u_total - q), -1};
  }

  // The last group whose term in `lane` is positive (a target past the
  // lane's total by rounding); the lane's total is positive.
  static int last_positive(const double* acc, int n_groups, int lane) {
    for (int g = n_groups - 1; g > 0; --g) {
      if (acc[4 * g + lane] > acc[4 * (g - 1) + lane]) return g;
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
  std::vector<double> acc_;  // the word bucket's lane sums, 4 per group
  int* nd_ = nullptr;
  const double* tf_ = nullptr;
  double s_total_ = 0.0;
  double r_total_ = 0.0;
};

}  // namespace sparse

}  // namespace quillmere

#endif  // QUILLMERE_SWEEP_SPARSE_H
