// The native core without R: replays the uniform values R's generator gave
// the calls recorded in cases.txt (record.R) and checks that train() and
// fold_in() return the tables R's routines returned, bit for bit, on every
// path and form of the sums this processor has. lgamma and lbeta come from
// the C++ library here, not from R, so the log-likelihood trace is compared
// to a relative 1e-9; they may differ from R's in the last bits, which can
// move a draw only with a probability far below one in a million for
// these cases.
//   tools/core-test/run.sh
#include <quillmere/exp_lanes.h>
#include <quillmere/foldin.h>
#include <quillmere/policies.h>
#include <quillmere/sweep_path.h>
#include <quillmere/training.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace qm = quillmere;

namespace {

// R's uniform values, in the order R gave them.
struct ReplayRng {
  const std::vector<double>* values;
  std::size_t next = 0;
  double uniform() {
    if (next >= values->size()) throw std::runtime_error("out of uniforms");
    return (*values)[next++];
  }
};

struct StdMath {
  double lgamma(double x) const { return std::lgamma(x); }
  double lbeta(double a, double b) const {
    return std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
  }
  // Learned priors need it; the recorded cases learn nothing. The
  // recurrence up to x >= 6, then the asymptotic series (x > 0 only).
  double digamma(double x) const {
    double shift = 0.0;
    for (; x < 6.0; x += 1.0) shift -= 1.0 / x;
    const double r = 1.0 / (x * x);
    return shift + std::log(x) - 0.5 / x -
           r * (1.0 / 12 - r * (1.0 / 120 - r * (1.0 / 252)));
  }
};

using Env = qm::Policies<ReplayRng, StdMath, qm::Silent, qm::Uninterrupted,
                         qm::Unguarded>;

struct Case {
  std::string kind;
  std::string name;
  std::vector<std::string> header;
  std::map<std::string, std::vector<int>> ints;
  std::map<std::string, std::vector<double>> reals;
};

std::vector<Case> read_cases(const char* path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  std::vector<Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == "train" || first == "foldin") {
      cases.emplace_back();
      cases.back().kind = first;
      words >> cases.back().name;
      std::string field;
      while (words >> field) cases.back().header.push_back(field);
    } else if (first == "ints" || first == "reals") {
      std::string name;
      std::size_t n = 0;
      words >> name >> n;
      Case& c = cases.back();
      for (std::size_t i = 0; i < n; ++i) {
        std::string v;
        words >> v;
        if (first == "ints") {
          c.ints[name].push_back(std::atoi(v.c_str()));
        } else {
          c.reals[name].push_back(std::strtod(v.c_str(), nullptr));
        }
      }
      // An empty field still exists.
      if (first == "ints") c.ints[name];
      if (first == "reals") c.reals[name];
    }
  }
  return cases;
}

// Field i of a case's first line, after its kind and name.
double number(const Case& c, std::size_t i) {
  return std::strtod(c.header.at(i).c_str(), nullptr);
}
int whole(const Case& c, std::size_t i) {
  return std::atoi(c.header.at(i).c_str());
}

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::printf("FAIL %s\n", what.c_str());
  }
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

qm::Corpus corpus_of(const Case& c) {
  const std::vector<double>& times = c.reals.at("times");
  return qm::Corpus{c.ints.at("words").data(),
                    c.ints.at("offsets").data(),
                    times.data(),
                    c.reals.at("weights").data(),
                    static_cast<qm::Index>(times.size()),
                    static_cast<qm::Index>(c.ints.at("words").size())};
}

void run_training(const Case& c, const qm::SweepPath& path,
                  const std::string& label) {
  const int K = whole(c, 0);
  const int V = whole(c, 1);
  const int n_iter = whole(c, 4);
  const qm::Corpus corpus = corpus_of(c);
  const qm::TrainingSettings cs{K, V,           n_iter, false, 0,
                                n_iter, whole(c, 5), true,   path};
  qm::GeneralPriors priors(K, V, number(c, 2), number(c, 3));
  qm::TrainingTables<qm::VectorStorage> t =
      qm::training_tables(qm::VectorStorage{}, corpus, K, V);
  const int rows = qm::trace_rows(cs);
  std::vector<double> trace(static_cast<std::size_t>(rows) * 5, 0.0);
  qm::TrainingRecord record{trace.data(), rows, qm::LogLik{}};
  Env env{ReplayRng{&c.reals.at("uniforms")}, {}, {}, {}, {}};
  qm::train(env, corpus, t.state(), cs, &record, priors, qm::no_learning(),
            nullptr);

  check(env.rng.next == c.reals.at("uniforms").size(),
        label + ": every uniform value used");
  check(t.ndk == c.ints.at("ndk"), label + ": ndk");
  check(t.nkw == c.ints.at("nkw"), label + ": nkw");
  check(t.nk == c.ints.at("nk"), label + ": nk");
  check(same_bits(t.psi, c.reals.at("psi")), label + ": psi");
  const std::vector<double>& want = c.reals.at("trace");
  bool close = trace.size() == want.size();
  for (std::size_t i = 0; close && i < want.size(); ++i) {
    close = std::fabs(trace[i] - want[i]) <= 1e-9 * std::fabs(want[i]);
  }
  check(close, label + ": trace");
}

void run_foldin(const Case& c, const qm::SweepPath& path,
                const std::string& label) {
  const int K = whole(c, 0);
  const int burnin = whole(c, 4);
  const bool averaged = burnin >= 0;
  const qm::Corpus corpus = corpus_of(c);
  const std::vector<double>& psi = c.reals.at("psi");
  const qm::FixedModel fixed{c.reals.at("phi").data(), K, whole(c, 1),
                             psi.data(),
                             static_cast<qm::Index>(psi.size() / 2)};
  const qm::FoldinSettings fs{number(c, 2), whole(c, 3), averaged ? burnin : 0,
                              whole(c, 5), path};
  qm::FoldinTables<qm::VectorStorage> t =
      qm::foldin_tables(qm::VectorStorage{}, corpus, K, averaged);
  Env env{ReplayRng{&c.reals.at("uniforms")}, {}, {}, {}, {}};
  qm::fold_in(env, corpus, fixed, t.state(averaged), fs);

  check(env.rng.next == c.reals.at("uniforms").size(),
        label + ": every uniform value used");
  check(t.ndk == c.ints.at("ndk"), label + ": ndk");
  if (averaged) check(same_bits(t.mean, c.reals.at("mean")), label + ": mean");
}

// The environment switches reach the path choice.
void check_switches() {
  setenv("QUILLMERE_PORTABLE", "1", 1);
  setenv("QUILLMERE_SUMS", "overlap", 1);
  const qm::SweepPath forced = qm::choose_path();
  check(forced.lanes == qm::Path::portable && forced.sums == qm::Sums::pairs,
        "QUILLMERE_PORTABLE=1 QUILLMERE_SUMS=overlap");
  unsetenv("QUILLMERE_PORTABLE");
  unsetenv("QUILLMERE_SUMS");
}

// The sparse sampler's exp: the same bits on both paths (values taken four
// at a time and the tail one at a time), within 2 ulp of the library's exp
// over the range the time factors reach, and IEEE's answers at the edges.
void check_exp() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> x = {0.0,    -0.0,  -1e-300, -0.5 * std::log(2.0),
                           -745.0, -745.2, -800.0, -708.5,
                           -1e4,   -inf,   709.7,  710.0,
                           inf,    std::numeric_limits<double>::quiet_NaN(),
                           1e-300};
  for (int i = 0; i < 4001; ++i) x.push_back(-750.0 * i / 4000.0);
  for (int i = 0; i < 1001; ++i) x.push_back(-3.0 * i / 1000.0);
  std::vector<double> portable = x;
  qm::PortableExp{}(portable.data(), static_cast<int>(x.size()), 0.0);
  int far = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double want = std::exp(x[i]);
    const double got = portable[i];
    if (std::isnan(want)) {
      far += !std::isnan(got);
    } else if (std::isinf(want) ||
               want < std::numeric_limits<double>::min()) {
      // Subnormal: one rounding of the scaled value, or infinite.
      far += !(got == want || std::fabs(got - want) <=
                                   std::numeric_limits<double>::denorm_min());
    } else {
      const double ulp = std::nextafter(want, inf) - want;
      far += !(std::fabs(got - want) <= 2.0 * ulp);
    }
  }
  check(far == 0, "sparse exp: " + std::to_string(far) +
                      " values more than 2 ulp from exp()");
  check(portable[0] == 1.0 && portable[1] == 1.0, "sparse exp(0) is 1");
#if QUILLMERE_HAVE_AVX2
  if (qm::choose_path().lanes == qm::Path::avx2) {
    std::vector<double> avx2 = x;
    qm::Avx2Exp{}(avx2.data(), static_cast<int>(x.size()), 0.0);
    check(same_bits(avx2, portable), "sparse exp: AVX2 and portable bits");
    // Shifted by a maximum, as the time factors are.
    std::vector<double> a(x.begin() + 15, x.end());
    std::vector<double> b = a;
    qm::PortableExp{}(a.data(), static_cast<int>(a.size()), -3.25);
    qm::Avx2Exp{}(b.data(), static_cast<int>(b.size()), -3.25);
    check(same_bits(a, b), "sparse exp shifted: AVX2 and portable bits");
  }
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const char* file = argc > 1 ? argv[1] : "tools/core-test/cases.txt";
  try {
    check_switches();
    check_exp();
    const std::vector<Case> cases = read_cases(file);
    std::vector<qm::SweepPath> paths = {{qm::Path::portable, qm::Sums::single},
                                        {qm::Path::portable, qm::Sums::pairs}};
    if (qm::choose_path().lanes == qm::Path::avx2) {
      paths.push_back({qm::Path::avx2, qm::Sums::adaptive});
      paths.push_back({qm::Path::avx2, qm::Sums::single});
      paths.push_back({qm::Path::avx2, qm::Sums::pairs});
    }
    const char* sums_names[] = {"adaptive", "single", "pairs"};
    int runs = 0;
    for (const Case& c : cases) {
      for (const qm::SweepPath& path : paths) {
        const std::string label = c.kind + " " + c.name + " (" +
                                  qm::path_name(path.lanes) + ", " +
                                  sums_names[static_cast<int>(path.sums)] + ")";
        if (c.kind == "train") {
          run_training(c, path, label);
        } else {
          run_foldin(c, path, label);
        }
        ++runs;
      }
    }
    if (cases.empty()) check(false, std::string("no cases in ") + file);
    std::printf("core test: %d cases on %d paths, %d runs, %d failed checks\n",
                static_cast<int>(cases.size()), static_cast<int>(paths.size()),
                runs, failures);
  } catch (const std::exception& e) {
    std::printf("FAIL core test: %s\n", e.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
