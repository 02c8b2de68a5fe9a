// Training on several threads: the dense sweep of train() on a rotating
// schedule of (document block, term block) cells, so that no two threads
// touch one document's or one word's counts at once and no thread needs a
// copy of the K x V word counts (BlockSweep below; the chain's one
// difference from the sequential chain is stated there). A first release
// gave every thread its own copy of the word counts for the whole sweep and
// merged the copies after it (AD-LDA); measured against it
// (bench/parallel/phases.cpp), the cells were faster at every thread count
// and k, since a thread's word counts of a step are 1 / n of the table and
// stay in its cache, and they add K totals a thread to memory, not K x V.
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

namespace parallel {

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
// of 200 tokens is visited at up to n steps.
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
  }

  // One sweep of `model` (the sequential sweep's model over st's tables)
  // on the Kernel's path; `env` is the caller's, used here in its thread
  // only: the streams' seeds and lbeta.
  template <typename Kernel, typename Model, typename Env>
  void run(const Model& model, const TrainingState& st, Sums form,
           Env& env) {
    shared_.reset(st.psi, K_);
    shared_.prepare(env.math);
    for (auto& part : parts_) {
      part.env.rng.seed(seed_from(env.rng));
      part.factors = shared_;
    }
    const int n = team_.size();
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
      const Model m = model.at_document(d);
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
  Factors shared_;
  std::vector<Part> parts_;
  ThreadTeam team_;
};

// train() with its sweeps on `threads` threads (at least 2; train() is the
// chain of one), in the priors' form train() takes. The start and
// everything between sweeps are train()'s.
template <typename Env>
void train_parallel(Env& env, const Corpus& c, const TrainingState& st,
                    const TrainingSettings& cs, TrainingRecord* record,
                    GeneralPriors& priors, const LearnSchedule& schedule,
                    const int* word_topics, int threads) {
  // The threads and their copies first, so that a failure to make them
  // leaves the caller's generator where it was.
  BlockSweep<> parallel(c, cs.n_topics, cs.vocab_size, threads);
  start_training(env, c, st, cs, word_topics);
  training::with_chain_parts(
      env, c, st, cs, record, priors, schedule, [&](auto& parts) {
        on_path(cs.path, [&](auto kernel) {
          using Kernel = decltype(kernel);
          run_chain(env, c, st, cs, record, parts.loglik.get(), [&] {
            parallel.run<Kernel>(parts.dense.model, st, cs.path.sums, env);
            parts.learning.after_sweep(st, parts.dense.model);
          });
        });
      });
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_TRAINING_PARALLEL_H
