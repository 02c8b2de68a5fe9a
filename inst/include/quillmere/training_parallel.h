// Training on several threads: the dense sweep of train() on one of two
// schedules, chosen from the corpus, K and the number of threads alone
// (choose_schedule()). BlockSweep runs a sweep in n steps over (document
// block, term block) cells, so that no two threads touch one document's or
// one word's counts at once, and copies only the K topic totals. CopySweep
// (AD-LDA) gives every thread its own copy of the word counts for the
// whole sweep. Measured (bench/parallel/), the copies were faster where
// the word counts are small beside the document counts (short documents,
// or small k) and the cells at large k, where their threads add no K x V
// table and each step's word counts are an n-th of the table.
//
// Each thread draws from its own stream (SplitStream below), seeded at
// every sweep from the caller's generator in the caller's thread, so the
// chain depends on the seed and the number of threads alone, and a chain
// run in pieces is the unbroken chain. Everything between sweeps (the Beta
// refit, the learning of the priors, the running mean, the trace,
// interrupts and progress) runs in the caller's thread, as train() runs
// it. No other thread calls the caller's policies: the time factors' lbeta
// terms are worked out before the threads start.
#ifndef QUILLMERE_CORE_TRAINING_PARALLEL_H
#define QUILLMERE_CORE_TRAINING_PARALLEL_H

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "exp_lanes.h"
#include "scratch.h"
#include "sweep.h"
#include "sweep_path.h"
#include "time_factors.h"
#include "training.h"
#include "types.h"

namespace quillmere {

// One thread's uniform draws: xoshiro256++ (Blackman and Vigna), its state
// filled by splitmix64 from a 64-bit seed. uniform() is strictly inside
// (0, 1), as policies.h asks of any Rng.
class SplitStream {
 public:
  void seed(std::uint64_t seed) {
    for (auto& word : s_) word = splitmix(seed);
  }
  std::uint64_t next() {
    const std::uint64_t result = rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return result;
  }
  // The top 52 bits and a half, over 2^52: both steps exact below 2^52
  // (with 53 bits the half would round to 2^53 and give 1), so never 0,
  // never 1.
  double uniform() {
    return (static_cast<double>(next() >> 12) + 0.5) *
           (1.0 / 4503599627370496.0);
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
  }
  static std::uint64_t splitmix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::uint64_t s_[4] = {0, 0, 0, 0};
};

// 64 bits from two of the caller's uniform values in (0, 1), 32 from each
// (R's default generator gives 32 bits a value).
template <typename Rng>
std::uint64_t seed_from(Rng& rng) {
  const auto bits = [&] {
    const double u = rng.uniform() * 4294967296.0;
    return static_cast<std::uint64_t>(u) & 0xffffffffULL;
  };
  const std::uint64_t high = bits();
  return (high << 32) | bits();
}

// A team of threads that run one job at a time: job(t) for t = 0..n-1, t =
// 0 in the caller's thread. The team is made once per call; a job is handed
// over by pointer, so running one allocates nothing. A failure inside a
// job is kept and thrown in the caller's thread once every thread is done.
class ThreadTeam {
 public:
  explicit ThreadTeam(int n) : n_(n), failures_(n) {
    try {
      for (int t = 1; t < n; ++t) threads_.emplace_back([this, t] { serve(t); });
    } catch (...) {
      stop();
      throw;
    }
  }
  ~ThreadTeam() { stop(); }
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;

  int size() const { return n_; }

  template <typename Job>
  void run(Job& job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      context_ = &job;
      call_ = [](void* context, int t) { (*static_cast<Job*>(context))(t); };
      pending_ = n_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    attempt(0);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return pending_ == 0; });
      context_ = nullptr;
    }
    for (auto& failure : failures_) {
      if (failure) {
        std::exception_ptr first = failure;
        for (auto& f : failures_) f = nullptr;
        std::rethrow_exception(first);
      }
    }
  }

 private:
  void attempt(int t) {
    try {
      call_(context_, t);
    } catch (...) {
      failures_[t] = std::current_exception();
    }
  }
  void serve(int t) {
    unsigned long seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
      }
      attempt(t);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        --pending_;
      }
      done_.notify_one();
    }
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
    threads_.clear();
  }

  int n_;
  std::vector<std::thread> threads_;
  std::vector<std::exception_ptr> failures_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  void* context_ = nullptr;
  void (*call_)(void*, int) = nullptr;
  int pending_ = 0;
  unsigned long generation_ = 0;
  bool stopping_ = false;
};

// The first document of each of n blocks of about owned / n tokens, and the
// end (n + 1 entries); a block may be empty.
inline std::vector<Index> document_blocks(const Corpus& c, int n) {
  std::vector<Index> first(static_cast<std::size_t>(n) + 1, c.n_docs);
  first[0] = 0;
  const Index owned = owned_tokens(c);
  Index seen = 0;
  int block = 1;
  for (Index d = 0; d < c.n_docs && block < n; ++d) {
    // Block b starts at the first document past b / n of the tokens.
    while (block < n && seen * n >= owned * block) first[block++] = d;
    const Index len = c.offsets[d + 1] - c.offsets[d];
    if (len > 0) seen += len;
  }
  return first;
}

// The first term of each of n blocks of contiguous terms with about
// owned / n tokens each, and the end (n + 1 entries); a block may be empty.
inline std::vector<int> word_blocks(const Corpus& c, int vocab_size, int n) {
  std::vector<Index> tokens(static_cast<std::size_t>(vocab_size), 0);
  for (Index d = 0; d < c.n_docs; ++d) {
    for (int i = c.offsets[d]; i < c.offsets[d + 1]; ++i) {
      ++tokens[static_cast<std::size_t>(c.words[i])];
    }
  }
  std::vector<int> first(static_cast<std::size_t>(n) + 1, vocab_size);
  first[0] = 0;
  const Index owned = owned_tokens(c);
  Index seen = 0;
  int block = 1;
  for (int w = 0; w < vocab_size && block < n; ++w) {
    while (block < n && seen * n >= owned * block) first[block++] = w;
    seen += tokens[static_cast<std::size_t>(w)];
  }
  return first;
}

// The bytes of a chain's count tables and tokens (ndk, nkw, words, z): the
// measure of what the threads may add.
inline double chain_table_bytes(const Corpus& c, int K, int V) {
  return 4.0 * (static_cast<double>(K) * (static_cast<double>(c.n_docs) + V) +
                2.0 * static_cast<double>(c.n_tokens));
}

namespace parallel {

// A sweep's start, in the caller's thread: every part's stream seeded from
// the caller's generator, in part order, and its time factors those of the
// sweep's psi or share table, their lbeta terms worked out here.
template <typename Parts, typename Factors, typename Env>
void start_parts(Parts& parts, Factors& shared, const TrainingState& st,
                 int K, Env& env) {
  shared.reset(st.psi, K);
  shared.use_table(st.time_table());
  shared.prepare(env.math);
  for (auto& part : parts) {
    part.env.rng.seed(seed_from(env.rng));
    part.factors = shared;
  }
}

// What a thread's sweep draws with and reads lbeta from. The time factors'
// terms are worked out before the threads start, so lbeta is never asked
// for here.
struct PreparedMath {
  double lbeta(double, double) const {
    return std::numeric_limits<double>::quiet_NaN();
  }
};
struct ThreadEnv {
  SplitStream rng;
  PreparedMath math;
};

// One thread's part: its documents, scratch, time factors, draws and its
// own topic totals for a step, all allocated once per call.
template <typename Factors>
struct Part {
  Index first_doc;
  Index end_doc;
  Scratch scratch;
  Factors factors;
  ThreadEnv env;
  std::vector<int> nk;

  Part(Index first, Index end, int K)
      : first_doc(first), end_doc(end), scratch(K), factors(K),
        nk(static_cast<std::size_t>(K)) {}
};

}  // namespace parallel

// The threaded dense sweep over a chain's tables, in n steps. The documents
// are cut into n blocks and the terms into n blocks (contiguous, of about
// equal tokens); at step s thread t resamples, in document order, the
// tokens of document block t whose terms lie in term block (t + s) mod n.
// In a step no two threads share a document or a term, so the document and
// word counts are written in place; each thread moves its own copy of the
// K topic totals, and the copies' changes are added to the totals, exactly,
// after every step. No K x V table is copied.
//
// Where the chain differs from the sequential one: the tokens are visited
// by step (a document's tokens of one term block, then, at a later step,
// those of another), and within a step a token sees the topic totals of the
// step's start plus its own thread's moves, not the other threads' moves of
// that step. Its document and word counts are the sequential chain's as of
// its turn. A document's time factors are formed at every step that visits
// it, so by the sparse sampler's exp (exp_lanes.h: within about 2 ulp of
// the library's, the same bits on both paths): at k = 1000 a document's
// factors took 4-6 us by the library's exp and 2-3 us by the lanes',
// against about 0.7 us a token (bench/parallel/phases.cpp), and a document
// of 200 tokens is visited at up to n steps. The shortest documents' factors
// are formed once a sweep instead and kept (the same doubles).
//
// Factors is the time-factor cache (TimeFactorCache's reset(), prepare()
// and fill()); each thread fills its own copy of the one prepared per sweep.
template <typename Factors = TimeFactorCache>
class BlockSweep {
 public:
  BlockSweep(const Corpus& c, int n_topics, int vocab_size, int threads)
      : c_(c), K_(n_topics), words_(word_blocks(c, vocab_size, threads)),
        start_nk_(static_cast<std::size_t>(n_topics)), shared_(n_topics),
        team_(threads) {
    const std::vector<Index> first = document_blocks(c, threads);
    parts_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      parts_.emplace_back(first[t], first[t + 1], n_topics);
    }
    if (threads > 1) keep_factors_of_short_documents(vocab_size);
  }

  // One sweep of `model` (the sequential sweep's model over st's tables)
  // on the Kernel's path; `env` is the caller's, used here in its thread
  // only: the streams' seeds and lbeta.
  template <typename Kernel, typename Model, typename Env>
  void run(const Model& model, const TrainingState& st, Sums form,
           Env& env) {
    parallel::start_parts(parts_, shared_, st, K_, env);
    const int n = team_.size();
    if (!kept_.empty()) {
      auto fill_kept = [&](int t) {
        fill_kept_factors<Kernel>(model, parts_[static_cast<std::size_t>(t)]);
      };
      team_.run(fill_kept);
    }
    int step = 0;
    auto sweep_cell = [&](int t) {
      Part& p = parts_[static_cast<std::size_t>(t)];
      std::copy(st.nk, st.nk + K_, p.nk.begin());
      Model m = model;
      m.nk = p.nk.data();
      m.tf = p.scratch.time_factors();
      const int b = (t + step) % n;
      sweep_block<Kernel>(m, p, words_[b], words_[b + 1], st.z, form);
    };
    for (; step < n; ++step) {
      std::copy(st.nk, st.nk + K_, start_nk_.begin());
      team_.run(sweep_cell);
      for (int k = 0; k < K_; ++k) {
        int sum = start_nk_[static_cast<std::size_t>(k)];
        for (const auto& p : parts_) {
          sum += p.nk[static_cast<std::size_t>(k)] -
                 start_nk_[static_cast<std::size_t>(k)];
        }
        st.nk[k] = sum;
      }
    }
  }

 private:
  using Part = parallel::Part<Factors>;

  // A document's time factors are formed at every step that visits it,
  // which on short documents costs more than their tokens. So the factors
  // of the shortest documents are formed once a sweep and kept, in as many
  // rows of K as a third of the bytes of the chain's count tables and
  // tokens allow (at half, a chain at k = 1000 took 1.51 times the
  // sequential chain's memory: bench/parallel/memory-threads.out).
  void keep_factors_of_short_documents(int vocab_size) {
    const Index D = c_.n_docs;
    const double tables = chain_table_bytes(c_, K_, vocab_size);
    const double row = 8.0 * K_;
    std::vector<int> lengths;
    for (Index d = 0; d < D; ++d) {
      const int len = c_.offsets[d + 1] - c_.offsets[d];
      if (len > 0) lengths.push_back(len);
    }
    const Index rows = static_cast<Index>(std::min(
        tables / 3.0 / row, static_cast<double>(lengths.size())));
    if (rows <= 0 || K_ == 0) return;
    // Documents shorter than the rows-th shortest first, then those of its
    // length, in document order, while rows remain.
    std::nth_element(lengths.begin(), lengths.begin() + (rows - 1),
                     lengths.end());
    const int longest = lengths[static_cast<std::size_t>(rows - 1)];
    slot_.assign(static_cast<std::size_t>(D), -1);
    Index used = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (Index d = 0; d < D && used < rows; ++d) {
        const int len = c_.offsets[d + 1] - c_.offsets[d];
        if (len > 0 && (pass == 0 ? len < longest : len == longest)) {
          slot_[static_cast<std::size_t>(d)] = used++;
        }
      }
    }
    kept_.assign(static_cast<std::size_t>(used) * K_, 0.0);
    kept_vouched_.assign(static_cast<std::size_t>(used), 0);
  }

  // The kept factors of the part's documents, formed as sweep() forms
  // them (into the scratch, whose cache they keep up) and copied out.
  template <typename Kernel, typename Model>
  void fill_kept_factors(const Model& model, Part& p) {
    double* tf = p.scratch.time_factors();
    for (Index d = p.first_doc; d < p.end_doc; ++d) {
      const Index slot = slot_[static_cast<std::size_t>(d)];
      if (slot < 0) continue;
      p.factors.fill(p.env.math, c_.times[d], c_.weights[d],
                     Model::kUntimedIsFlat, tf,
                     typename ExpFor<Kernel>::type{});
      std::copy(tf, tf + K_, kept_.begin() + slot * K_);
      kept_vouched_[static_cast<std::size_t>(slot)] =
          model.bounded && !any_nan(tf, K_);
    }
  }

  // The tokens of the part's documents whose terms lie in lo..hi-1, a run
  // of consecutive such tokens at a time (one run a document when its
  // tokens are in term order, as the token layout gives them); a document
  // gets its time factors only when it has such tokens.
  template <typename Kernel, typename Model>
  void sweep_block(const Model& model, Part& p, int lo, int hi, int* z,
                   Sums form) {
    const int* w = c_.words;
    for (Index d = p.first_doc; d < p.end_doc; ++d) {
      const int end = c_.offsets[d + 1];
      int i = c_.offsets[d];
      bool filled = false;
      bool vouched = false;
      Model m = model.at_document(d);
      const Index slot =
          slot_.empty() ? -1 : slot_[static_cast<std::size_t>(d)];
      if (slot >= 0) {
        m.tf = kept_.data() + slot * K_;
        vouched = kept_vouched_[static_cast<std::size_t>(slot)] != 0;
        filled = true;
      }
      while (i < end) {
        while (i < end && (w[i] < lo || w[i] >= hi)) ++i;
        int j = i;
        while (j < end && w[j] >= lo && w[j] < hi) ++j;
        if (j == i) break;
        if (!filled) {
          double* tf = p.scratch.time_factors();
          p.factors.fill(p.env.math, c_.times[d], c_.weights[d],
                         Model::kUntimedIsFlat, tf,
                         typename ExpFor<Kernel>::type{});
          vouched = model.bounded && !any_nan(tf, model.K);
          filled = true;
        }
        Kernel::resample(m, w, i, j, z, p.scratch, vouched, form, p.env.rng);
        i = j;
      }
    }
  }

  Corpus c_;
  int K_;
  std::vector<int> words_;
  std::vector<int> start_nk_;
  std::vector<Index> slot_;   // each document's row of kept_, or -1
  std::vector<double> kept_;  // kept time factors, K a row
  std::vector<char> kept_vouched_;
  Factors shared_;
  std::vector<Part> parts_;
  ThreadTeam team_;
};

// The other schedule, where the word counts are small: every thread
// resamples its document block for the whole sweep against its own copy of
// the word counts and totals of the sweep's start, and the copies' changes
// are added back, exactly, after the sweep (AD-LDA, Newman, Asuncion, Smyth
// and Welling 2009). A token then sees the other blocks' moves of the sweep in
// neither the word counts nor the totals, and the time factors are the
// library's, as in sweep(). It costs a K x V copy a thread, so it is taken
// only where those fit the budget choose_schedule() sets.
template <typename Factors = TimeFactorCache>
class CopySweep {
 public:
  CopySweep(const Corpus& c, int n_topics, int vocab_size, int threads)
      : K_(n_topics), n_words_(static_cast<Index>(n_topics) * vocab_size),
        shared_(n_topics), team_(threads) {
    const std::vector<Index> first = document_blocks(c, threads);
    parts_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      parts_.emplace_back(c, first[t], first[t + 1], n_topics, vocab_size);
    }
  }

  template <typename Kernel, typename Model, typename Env>
  void run(const Model& model, const TrainingState& st, Sums form,
           Env& env) {
    parallel::start_parts(parts_, shared_, st, K_, env);
    auto sweep_part = [&](int t) {
      Part& p = parts_[static_cast<std::size_t>(t)];
      std::copy(st.nkw, st.nkw + n_words_, p.nkw.begin());
      std::copy(st.nk, st.nk + K_, p.nk.begin());
      Model m = model;
      m.ndk = st.ndk + p.first_doc * K_;
      m.nkw = p.nkw.data();
      m.nk = p.nk.data();
      m.tf = p.scratch.time_factors();
      sweep<Kernel>(m, p.block, st.z, p.factors, p.scratch, form, p.env);
    };
    team_.run(sweep_part);
    const int n = team_.size();
    auto merge_slice = [&](int t) {
      const Index begin = n_words_ * t / n;
      const Index end = n_words_ * (t + 1) / n;
      for (Index i = begin; i < end; ++i) st.nkw[i] = merged(i, st.nkw[i], 0);
    };
    team_.run(merge_slice);
    for (int k = 0; k < K_; ++k) st.nk[k] = merged(k, st.nk[k], 1);
  }

 private:
  struct Part {
    Corpus block;
    Index first_doc;
    Scratch scratch;
    Factors factors;
    parallel::ThreadEnv env;
    std::vector<int> nkw;
    std::vector<int> nk;

    Part(const Corpus& c, Index first, Index end, int K, int V)
        : block{c.words, c.offsets + first, c.times + first,
                c.weights + first, end - first, c.n_tokens},
          first_doc(first), scratch(K), factors(K),
          nkw(static_cast<std::size_t>(K) * V),
          nk(static_cast<std::size_t>(K)) {}
  };

  // The count at i of the sweep's start plus every thread's change to it
  // (table 0: word counts, 1: totals).
  int merged(Index i, int start, int table) const {
    int sum = start;
    for (const auto& p : parts_) {
      const int now = table == 0 ? p.nkw[static_cast<std::size_t>(i)]
                                 : p.nk[static_cast<std::size_t>(i)];
      sum += now - start;
    }
    return sum;
  }

  int K_;
  Index n_words_;
  Factors shared_;
  std::vector<Part> parts_;
  ThreadTeam team_;
};

enum class Schedule { cells, copies };

// Which schedule a chain on `threads` threads takes, from the corpus, K
// and the threads alone: the copies where the threads' copies of the word
// counts add at most twice chain_table_bytes(), the cells otherwise.
// Measured at one load (bench/parallel/README.md), the copies were faster
// on short documents at every k (3.2 to 4.6 times the sequential sweep on
// 8 threads on the bundled paragraphs, against 1.8 to 3.2 for the cells)
// and at k = 50 on documents of 200 tokens (4.8 against 3.1), the two
// alike at k = 200, and the cells faster at k = 1000 (6.2 against 5.0).
// Within that budget the copies are a small part of a fit's memory where
// they are taken (at most 1.5 times the sequential peak, measured).
// QUILLMERE_THREAD_SCHEDULE = "cells" or "copies" forces one (internal,
// for tests and timing).
inline Schedule choose_schedule(const Corpus& c, int K, int V, int threads) {
  const char* forced = std::getenv("QUILLMERE_THREAD_SCHEDULE");
  if (forced != nullptr && std::strcmp(forced, "cells") == 0) {
    return Schedule::cells;
  }
  if (forced != nullptr && std::strcmp(forced, "copies") == 0) {
    return Schedule::copies;
  }
  const double copies =
      static_cast<double>(threads) * 4.0 * K * static_cast<double>(V);
  return copies <= 2.0 * chain_table_bytes(c, K, V) ? Schedule::copies
                                                    : Schedule::cells;
}

namespace training {

// train_parallel()'s chain on one schedule's sweep.
template <typename Sweep, typename Env>
void run_parallel(Env& env, const Corpus& c, const TrainingState& st,
                  const TrainingSettings& cs, TrainingRecord* record,
                  GeneralPriors& priors, const LearnSchedule& schedule,
                  const int* word_topics, int threads) {
  // The threads and their tables first, so that a failure to make them
  // leaves the caller's generator where it was.
  Sweep parallel(c, cs.n_topics, cs.vocab_size, threads);
  start_training(env, c, st, cs, word_topics);
  with_chain_parts(
      env, c, st, cs, record, priors, schedule, [&](auto& parts) {
        on_path(cs.path, [&](auto kernel) {
          using Kernel = decltype(kernel);
          run_chain(env, c, st, cs, record, parts.loglik.get(), [&] {
            parallel.template run<Kernel>(parts.dense.model, st,
                                          cs.path.sums, env);
            parts.learning.after_sweep(st, parts.dense.model);
          });
        });
      });
}

}  // namespace training

// train() with its sweeps on `threads` threads (at least 2; train() is the
// chain of one), in the priors' form train() takes, on the schedule
// choose_schedule() gives. The start and everything between sweeps are
// train()'s.
template <typename Env>
void train_parallel(Env& env, const Corpus& c, const TrainingState& st,
                    const TrainingSettings& cs, TrainingRecord* record,
                    GeneralPriors& priors, const LearnSchedule& schedule,
                    const int* word_topics, int threads) {
  if (choose_schedule(c, cs.n_topics, cs.vocab_size, threads) ==
      Schedule::copies) {
    training::run_parallel<CopySweep<>>(env, c, st, cs, record, priors,
                                        schedule, word_topics, threads);
  } else {
    training::run_parallel<BlockSweep<>>(env, c, st, cs, record, priors,
                                         schedule, word_topics, threads);
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TRAINING_PARALLEL_H
