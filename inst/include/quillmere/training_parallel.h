// Training on several threads: the dense sweep of train() split by
// documents (AD-LDA, Newman, Asuncion, Smyth and Welling 2009). The
// documents are cut into contiguous blocks of about equal tokens, one per
// thread. At the start of a sweep every thread copies the topic-word counts
// and the topic totals; it resamples its block's tokens with the same token
// loop as the sequential sweep (sweep()), writing its own documents' counts
// and topics in place and the word counts and totals in its copy; after the
// sweep the copies' changes are added back, exactly, as integers.
//
// Where the chain differs from the sequential one: within a sweep a token
// sees the word counts and topic totals of the sweep's start plus its own
// block's moves, not the other blocks' moves of this sweep; the document
// counts, the time factors (from the sweep's psi, as in train()) and the
// priors are the sequential chain's. Each thread draws from its own
// stream (SplitStream below), seeded at every sweep from the caller's
// generator in the caller's thread, so the chain depends on the seed and
// the number of threads alone, and a chain run in pieces is the unbroken
// chain. Everything between sweeps (the Beta refit, the learning of the
// priors, the running mean, the trace, interrupts and progress) runs in
// the caller's thread on the merged counts, as train() runs it. No other
// thread calls the caller's policies: the time factors' lbeta terms are
// worked out before the threads start.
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
// copy of the word counts and totals, all allocated once per call.
struct Part {
  Corpus block;
  Index first_doc;
  Scratch scratch;
  TimeFactorCache factors;
  ThreadEnv env;
  std::vector<int> nkw;
  std::vector<int> nk;

  Part(const Corpus& c, Index first, Index end, int K, int V)
      : block{c.words, c.offsets + first, c.times + first,
              c.weights + first, end - first, c.n_tokens},
        first_doc(first), scratch(K), factors(K),
        nkw(static_cast<std::size_t>(K) * V), nk(static_cast<std::size_t>(K)) {}
};

}  // namespace parallel

// The threaded dense sweep over a chain's tables.
class ParallelSweep {
 public:
  ParallelSweep(const Corpus& c, int n_topics, int vocab_size, int threads)
      : K_(n_topics), n_words_(static_cast<Index>(n_topics) * vocab_size),
        shared_(n_topics), team_(threads) {
    const std::vector<Index> first = document_blocks(c, threads);
    parts_.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      parts_.emplace_back(c, first[t], first[t + 1], n_topics, vocab_size);
    }
  }

  // One sweep of `model` (the sequential sweep's model over st's tables)
  // on the Kernel's path; `env` is the caller's, used here in its thread
  // only: the streams' seeds and lbeta.
  template <typename Kernel, typename Model, typename Env>
  void run(const Model& model, const TrainingState& st, Sums form,
           Env& env) {
    shared_.reset(st.psi, K_);
    shared_.use_table(st.time_table());
    shared_.prepare(env.math);
    for (auto& part : parts_) {
      part.env.rng.seed(seed_from(env.rng));
      part.factors = shared_;
    }
    auto sweep_part = [&](int t) {
      parallel::Part& p = parts_[static_cast<std::size_t>(t)];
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
  TimeFactorCache shared_;
  std::vector<parallel::Part> parts_;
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
  ParallelSweep parallel(c, cs.n_topics, cs.vocab_size, threads);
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
