// One core's fp32 and 8-bit integer peak, measured with oneDNN's own matrix
// products (the best of a dozen runs each): the floor the other benchmarks'
// shares are of. Prints the processor and what it offers.
// usage: floor_bench
#include <omp.h>

#include <fstream>
#include <iostream>
#include <string>

#include "machine_floor.h"

int main() {
  omp_set_num_threads(1);
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model, flags;
  while (std::getline(cpuinfo, line)) {
    if (model.empty() && line.starts_with("model name")) model = line.substr(line.find(':') + 2);
    if (flags.empty() && line.starts_with("flags")) flags = line;
  }
  std::string features;
  for (const char* feature : {"avx2", "fma", "avx512f", "avx512_vnni", "avx_vnni", "amx_int8"}) {
    if (flags.find(std::string(" ") + feature) != std::string::npos) features += std::string(" ") + feature;
  }
  const auto floor = lexiren::bench::measureFloor();
  std::cout << model << " (" << omp_get_num_procs() << " cores;" << features << ")\n"
            << "one core: " << floor.fp32Gflops << " GFLOP/s fp32, " << floor.int8Gops << " GOP/s u8 x s8\n";
}
