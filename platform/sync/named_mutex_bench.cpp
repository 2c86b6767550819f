// Cost of taking and giving back a named mutex nobody else wants, as the recorder libraries do
// around every call, beside the same-thread re-acquire and the cost of creating a handle.
#include <benchmark/benchmark.h>

#include "platform/sync/named_mutex.h"

namespace {

using quenbar::sync::NamedMutex;
using quenbar::sync::WaitResult;

void BM_NamedMutexWaitRelease(benchmark::State& state) {
  NamedMutex m = NamedMutex::create("QUENBAR-BENCH-LOCK", false);
  if (!m.valid()) return state.SkipWithError("no mutex");
  for (auto _ : state) {
    if (m.wait(quenbar::sync::kInfinite) != WaitResult::Signaled) return state.SkipWithError("wait failed");
    m.release();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexWaitRelease);

void BM_NamedMutexRecursiveWaitRelease(benchmark::State& state) {
  NamedMutex m = NamedMutex::create("QUENBAR-BENCH-RECURSIVE", true);
  if (!m.valid()) return state.SkipWithError("no mutex");
  for (auto _ : state) {
    m.wait(quenbar::sync::kInfinite);
    m.release();
  }
  m.release();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexRecursiveWaitRelease);

void BM_NamedMutexCreateClose(benchmark::State& state) {
  for (auto _ : state) {
    NamedMutex m = NamedMutex::create("QUENBAR-BENCH-CREATE", false);
    benchmark::DoNotOptimize(m.valid());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NamedMutexCreateClose);

} // namespace
