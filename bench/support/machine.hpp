#pragma once
// What a benchmark run may use of the machine, and how busy the machine is (Linux).

namespace quolm::bench {

// The cores this process may run on: its affinity mask (as `taskset` or a container sets it), not
// the machine's count. At least 1.
// Thread: any.
unsigned usable_cores();

// The machine's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them; all negative
// when it cannot be read. Load from other work slows a run down: printed next to its figures.
struct LoadAverage {
  double one = -1, five = -1, fifteen = -1;
};
// Thread: any.
LoadAverage load_average();

}  // namespace quolm::bench
