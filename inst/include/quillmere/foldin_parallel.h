// Fold-in on several threads. Given the fixed topics, each document's chain
// is independent of every other's, so the documents are cut into blocks of
// about equal tokens and every (chain, block) pair is a job that runs
// fold_in()'s steps on its block with a stream of its own (SplitStream),
// seeded from the caller's generator in the caller's thread before any
// thread starts. The number of blocks is set by the corpus alone, never by
// the thread count, so the result depends on the seed only: the same on 2
// threads as on 14. One thread is fold_in() itself, which draws every
// topic from the caller's generator and so gives other (equally valid)
// draws. The jobs advance one sweep at a time; between sweeps the caller's
// thread checks for interrupts, and no other thread calls the caller's
// policies.
#ifndef QUILLMERE_CORE_FOLDIN_PARALLEL_H
#define QUILLMERE_CORE_FOLDIN_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

#include "foldin.h"
#include "training_parallel.h"

namespace quillmere {

// Blocks per chain: enough for any machine's threads to share the work
// evenly, few enough that a job's scratch and stream cost nothing.
constexpr Index kFoldinBlocks = 64;

inline int foldin_block_count(const Corpus& c) {
  return static_cast<int>(std::min(c.n_docs, kFoldinBlocks));
}

namespace foldin {

// One chain's fold-in of one block: the block's documents and its views of
// the chain's tables, with its own scratch, time factors and stream.
struct Job {
  Corpus block;
  Index first_doc;
  FoldinState st;
  Index cells;
  Scratch scratch;
  TimeFactorCache factors;
  parallel::ThreadEnv env;

  Job(const Corpus& c, Index first, Index end, const FoldinState& chain,
      int K)
      : block{c.words, c.offsets + first, c.times + first, c.weights + first,
              end - first, c.n_tokens},
        first_doc(first),
        st{chain.z, chain.ndk + first * K,
           chain.mean == nullptr ? nullptr : chain.mean + first * K},
        cells((end - first) * K), scratch(K), factors(K) {}
};

}  // namespace foldin

// fold_in() for every chain of `chains` (each zero on entry, as fold_in()
// takes its state) on up to `threads` threads.
template <typename Env>
void fold_in_parallel(Env& env, const Corpus& c, const FixedModel& fixed,
                      const std::vector<FoldinState>& chains,
                      const FoldinSettings& fs, int threads) {
  const int K = fixed.n_topics;
  std::vector<double> shared;
  const double* alpha = fs.topic_alpha(K, shared);
  // Everything is made before the first draw.
  const int n_blocks = foldin_block_count(c);
  const std::vector<Index> first = document_blocks(c, n_blocks);
  std::vector<foldin::Job> jobs;
  jobs.reserve(chains.size() * static_cast<std::size_t>(n_blocks));
  for (const FoldinState& chain : chains) {
    for (int b = 0; b < n_blocks; ++b) {
      jobs.emplace_back(c, first[b], first[b + 1], chain, K);
    }
  }
  const int n_jobs = static_cast<int>(jobs.size());
  ThreadTeam team(std::max(1, std::min(threads, n_jobs)));
  TimeFactorCache factors(K);
  FoldinModel model{nullptr, fixed.phi, nullptr, TopicAlpha{alpha}, K};
  model.doc_alpha = fs.doc_alpha;
  model.n_docs = c.n_docs;
  // One bound for every block: the whole corpus's.
  model.bounded = model.vouch(owned_tokens(c), fixed.n_words);
  // A job's model: its documents' counts and, with covariates, alphas.
  auto job_model = [&](const foldin::Job& job) {
    FoldinModel m = model;
    m.ndk = job.st.ndk;
    m.n_docs = job.block.n_docs;
    if (m.doc_alpha != nullptr) m.doc_alpha += job.first_doc * K;
    return m;
  };
  const KeptSweeps kept = fs.kept();

  // Jobs are taken in turn from a counter; each is the same whichever
  // thread runs it.
  std::atomic<int> next(0);
  auto each_job = [&](auto&& step) {
    next.store(0);
    auto work = [&](int) {
      for (int j = next.fetch_add(1); j < n_jobs; j = next.fetch_add(1)) {
        step(jobs[static_cast<std::size_t>(j)]);
      }
    };
    team.run(work);
  };

  for (auto& job : jobs) job.env.rng.seed(seed_from(env.rng));
  on_path(fs.path, [&](auto kernel) {
    using Kernel = decltype(kernel);
    env.guard.run([&] {
      factors.use_table(fixed.time_table);
      factors.reset(fixed.psi, fixed.psi_rows);
      factors.prepare(env.math);
      for (auto& job : jobs) job.factors = factors;
      each_job([&](foldin::Job& job) {
        draw_initial_topics(job.env.rng, job.block, K, job.st.z);
        count_topics(job_model(job), job.block, job.st.z);
      });
      for (int iter = 1; iter <= fs.n_iter; ++iter) {
        each_job([&](foldin::Job& job) {
          FoldinModel m = job_model(job);
          m.tf = job.scratch.time_factors();
          sweep<Kernel>(m, job.block, job.st.z, job.factors, job.scratch,
                        fs.path.sums, job.env);
          if (job.st.mean != nullptr && kept.keeps(iter)) {
            for (Index i = 0; i < job.cells; ++i) {
              job.st.mean[i] += job.st.ndk[i];
            }
          }
        });
        env.interrupts.check();
      }
    });
  });
  const double n_kept = kept.count();
  for (const FoldinState& chain : chains) {
    if (chain.mean == nullptr) continue;
    const Index cells = static_cast<Index>(K) * c.n_docs;
    for (Index i = 0; i < cells; ++i) chain.mean[i] /= n_kept;
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_FOLDIN_PARALLEL_H
