#include "bench/support/machine.hpp"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <memory>

namespace quolm::bench {

unsigned usable_cores() {
  // A cpu_set_t holds 1024 CPUs; a larger machine needs a larger set (EINVAL until it fits).
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set.get());
    if (sched_getaffinity(0, size, set.get()) == 0)
      return static_cast<unsigned>(std::max(1, CPU_COUNT_S(size, set.get())));
  }
  return 1;
}

LoadAverage load_average() {
  std::ifstream file("/proc/loadavg");
  LoadAverage load;
  if (!(file >> load.one >> load.five >> load.fifteen)) return {};
  return load;
}

}  // namespace quolm::bench
