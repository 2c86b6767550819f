// Entry point of every benchmark: like the tests, a run gets a fresh state root of its own, so a
// benchmark never writes into the user's registry, sockets or folders.
#include <benchmark/benchmark.h>

#include "platform/base/own_state_root.h"

int main(int argc, char** argv) {
  quenbar::base::OwnStateRoot root;
  if (!root.made()) return 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
