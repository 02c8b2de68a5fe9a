// Fold-in: new documents sampled against a fixed phi and psi. One routine,
// fold_in(), serves every fold-in entry point; a settings struct says what
// it runs.
#ifndef QUILLMERE_CORE_FOLDIN_H
#define QUILLMERE_CORE_FOLDIN_H

#include <cstddef>
#include <vector>

#include "models.h"
#include "scratch.h"
#include "sweep.h"
#include "sweep_path.h"
#include "time_factors.h"
#include "types.h"

namespace quillmere {

// The fixed model: phi is K x n_words; psi's rows are read with its own
// row count (at least K).
struct FixedModel {
  const double* phi;
  int n_topics;
  int n_words;
  const double* psi;
  Index psi_rows;
  // The share model's factor table (K x share::kCells), or null for psi.
  const double* time_table = nullptr;
};

// Which sweeps of a fold-in chain are averaged: the last one, n_iter, and
// every thin-th before it down to burnin + 1.
struct KeptSweeps {
  int n_iter;
  int burnin;
  int thin;
  int count() const {
    return n_iter > burnin ? (n_iter - burnin - 1) / thin + 1 : 0;
  }
  bool keeps(int s) const { return s > burnin && (n_iter - s) % thin == 0; }
};

struct FoldinSettings {
  double alpha;
  int n_iter;
  // Read only when the state has a `mean` table.
  int burnin;
  int thin;
  SweepPath path;
  // The document-topic prior per topic (K entries), or null for alpha for
  // every topic.
  const double* alpha_k = nullptr;
  // K x D: each document's own alpha_dk, or null for alpha_k in every one.
  const double* doc_alpha = nullptr;

  KeptSweeps kept() const { return KeptSweeps{n_iter, burnin, thin}; }

  // alpha_k, or one alpha for every topic (models.h: FoldinModel) laid out
  // in `shared`, which the result then points into.
  const double* topic_alpha(int K, std::vector<double>& shared) const {
    if (alpha_k != nullptr) return alpha_k;
    shared.assign(static_cast<std::size_t>(K), alpha);
    return shared.data();
  }
};

// The caller's tables, zero on entry: z (N), ndk (K x D) and, to average,
// mean (K x D doubles; null for none). On return ndk holds the counts after
// the last sweep and mean their mean over the kept sweeps.
struct FoldinState {
  int* z;
  int* ndk;
  double* mean;
};

// The tables of a fold-in in the caller's Storage (policies.h).
template <typename Storage>
struct FoldinTables {
  typename Storage::Ints z;
  typename Storage::Ints ndk;
  typename Storage::Reals mean;  // empty unless averaged

  FoldinState state(bool averaged) {
    return FoldinState{Storage::data(z), Storage::data(ndk),
                       averaged ? Storage::data(mean) : nullptr};
  }
};

template <typename Storage>
FoldinTables<Storage> foldin_tables(const Storage& storage, const Corpus& c,
                                    int n_topics, bool averaged) {
  FoldinTables<Storage> t;
  const int n_docs = static_cast<int>(c.n_docs);
  t.z = storage.ints(c.n_tokens);
  t.ndk = storage.int_matrix(n_topics, n_docs);
  if (averaged) t.mean = storage.real_matrix(n_topics, n_docs, 0.0);
  return t;
}

namespace foldin {

// The sweeps of fold_in() on `model`, whose time factors are the scratch's.
template <typename Env>
void run_sweeps(Env& env, const Corpus& c, const FixedModel& fixed,
                const FoldinState& st, const FoldinSettings& fs,
                FoldinModel model, Scratch& scratch) {
  const int K = fixed.n_topics;
  TimeFactorCache factors(K);
  factors.use_table(fixed.time_table);
  model.bounded = model.vouch(owned_tokens(c), fixed.n_words);
  const KeptSweeps kept = fs.kept();
  const Index cells = static_cast<Index>(K) * c.n_docs;

  on_path(fs.path, [&](auto kernel) {
    using Kernel = decltype(kernel);
    env.guard.run([&] {
      // psi is fixed for the whole call.
      factors.reset(fixed.psi, fixed.psi_rows);
      for (int iter = 1; iter <= fs.n_iter; ++iter) {
        sweep<Kernel>(model, c, st.z, factors, scratch, fs.path.sums, env);
        if (st.mean != nullptr && kept.keeps(iter)) {
          for (Index i = 0; i < cells; ++i) st.mean[i] += st.ndk[i];
        }
        env.interrupts.check();
      }
    });
  });
  if (st.mean != nullptr) {
    const double n_kept = kept.count();
    for (Index i = 0; i < cells; ++i) st.mean[i] /= n_kept;
  }
}

}  // namespace foldin

// A uniform topic for every owned token, counted; then fs.n_iter sweeps on
// fs.path, each followed by the interrupt check and, with a mean table,
// preceded by adding the kept sweeps' counts to it. The sums are exact
// integers; one division each makes the means. `env` is the call's
// Policies.
template <typename Env>
void fold_in(Env& env, const Corpus& c, const FixedModel& fixed,
             const FoldinState& st, const FoldinSettings& fs) {
  const int K = fixed.n_topics;
  std::vector<double> shared;
  const double* alpha = fs.topic_alpha(K, shared);
  draw_initial_topics(env.rng, c, K, st.z);
  const FoldinModel counts{st.ndk, nullptr, nullptr, TopicAlpha{nullptr}, K};
  count_topics(counts, c, st.z);

  Scratch scratch(K);
  FoldinModel model{st.ndk, fixed.phi, scratch.time_factors(),
                    TopicAlpha{alpha}, K};
  model.doc_alpha = fs.doc_alpha;
  model.n_docs = c.n_docs;
  foldin::run_sweeps(env, c, fixed, st, fs, model, scratch);
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_FOLDIN_H
