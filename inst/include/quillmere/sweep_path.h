// The one place that chooses how a call's sweeps run: on which lanes (AVX2
// or portable) and with which form of the sums. A routine asks once, at its
// start, and carries the answer in its settings; nothing is remembered
// between calls. Every choice gives the same bits.
#ifndef QUILLMERE_CORE_SWEEP_PATH_H
#define QUILLMERE_CORE_SWEEP_PATH_H

#include <cstdlib>
#include <cstring>

#include "sweep_avx2.h"
#include "sweep_kernel.h"
#include "sweep_portable.h"

namespace quillmere {

enum class Path { portable, avx2 };

struct SweepPath {
  Path lanes;
  Sums sums;
};

// AVX2 where the build and the processor have it, unless the environment
// variable QUILLMERE_PORTABLE is set to anything but "" or "0" (to test and
// time the portable path). By default the AVX2 path takes two tokens at
// once while most tokens keep their topic and the portable path one at a
// time: with two lanes per instruction the pair's two sets of weights cost
// more than the second chain of additions saves. QUILLMERE_SUMS = "single"
// or "overlap" forces one form on both paths (for timing and tests).
inline SweepPath choose_path() {
  const char* sums = std::getenv("QUILLMERE_SUMS");
  const bool single = sums != nullptr && std::strcmp(sums, "single") == 0;
  const bool pairs = sums != nullptr && std::strcmp(sums, "overlap") == 0;
  Path lanes = Path::portable;
#if QUILLMERE_HAVE_AVX2
  const char* portable = std::getenv("QUILLMERE_PORTABLE");
  const bool forced = portable != nullptr && portable[0] != '\0' &&
                      std::strcmp(portable, "0") != 0;
  if (!forced) {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) lanes = Path::avx2;
  }
#endif
  const Sums fallback = lanes == Path::avx2 ? Sums::adaptive : Sums::single;
  return SweepPath{lanes,
                   single ? Sums::single : (pairs ? Sums::pairs : fallback)};
}

inline const char* path_name(Path lanes) {
  return lanes == Path::avx2 ? "avx2" : "portable";
}

// Calls run(kernel) with the kernel type of the chosen lanes: the one
// place where a path becomes code.
template <typename Run>
void on_path(const SweepPath& path, Run&& run) {
  if (path.lanes == Path::avx2) {
    run(Avx2Kernel{});
  } else {
    run(PortableKernel{});
  }
}

}  // namespace quillmere

#endif  // QUILLMERE_CORE_SWEEP_PATH_H
