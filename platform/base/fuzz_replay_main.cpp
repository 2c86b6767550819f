// Entry point of a fuzz target's replay run, for builds without a coverage-guided fuzzer: every
// seed named on the command line (files, or folders of them), then a bounded number of
// mutations of each, each seed's mutations from a fixed generator so a failure repeats. Run under
// the sanitizers, a read or write past a buffer fails the run; a parse that never ends meets the
// test's time limit. With -only_seeds it replays the seeds alone (a crash input found by the
// fuzzer, say).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/base/own_state_root.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

void run(const Bytes& input) {
  // A copy of exactly the input's size, so a read past its end is one past a heap block.
  auto* copy = static_cast<std::uint8_t*>(std::malloc(input.empty() ? 1 : input.size()));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  LLVMFuzzerTestOneInput(copy, input.size());
  std::free(copy);
}

// One mutation of the kinds that find length and count faults: flipped bits, bytes set to
// values at the edges of their width, bytes inserted, removed or repeated, the input cut short.
Bytes mutate(Bytes b, std::mt19937& rng) {
  const auto pick = [&](std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  static const std::uint8_t kEdges[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
  const int steps = 1 + static_cast<int>(pick(4));
  for (int s = 0; s < steps; ++s) {
    switch (pick(7)) {
    case 0:
      if (!b.empty()) b[pick(b.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
      break;
    case 1:
      if (!b.empty()) b[pick(b.size())] = kEdges[pick(std::size(kEdges))];
      break;
    case 2:
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), static_cast<std::uint8_t>(rng()));
      break;
    case 3:
      if (!b.empty()) b.erase(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size())));
      break;
    case 4:
      if (!b.empty()) b.resize(pick(b.size()));
      break;
    case 5:
      if (b.size() >= 4) { // a 16- or 32-bit field at its edge
        const std::size_t at = pick(b.size() - 3);
        const std::uint8_t v = kEdges[pick(std::size(kEdges))];
        std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at), pick(2) ? 2 : 4, v);
      }
      break;
    default:
      if (!b.empty() && b.size() < (1u << 16)) { // a run of the input repeated
        const std::size_t from = pick(b.size());
        const std::size_t len = 1 + pick(std::min<std::size_t>(b.size() - from, 64));
        const Bytes part(b.begin() + static_cast<std::ptrdiff_t>(from),
                         b.begin() + static_cast<std::ptrdiff_t>(from + len));
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), part.begin(), part.end());
      }
      break;
    }
  }
  return b;
}

bool readFile(const std::filesystem::path& file, Bytes& out) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

} // namespace

int main(int argc, char** argv) {
  quenbar::base::OwnStateRoot root("quenbar-fuzz");
  if (!root.made()) return 2;
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  long mutations = 2000;
  bool onlySeeds = false;
  std::vector<std::filesystem::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("-mutations=", 0) == 0) {
      mutations = std::strtol(arg.c_str() + 11, nullptr, 10);
    } else if (arg == "-only_seeds") {
      onlySeeds = true;
    } else if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::directory_iterator(arg))
        if (e.is_regular_file()) seeds.push_back(e.path());
    } else {
      seeds.push_back(arg);
    }
  }
  std::sort(seeds.begin(), seeds.end());
  std::vector<Bytes> inputs;
  for (const auto& file : seeds) {
    Bytes b;
    if (!readFile(file, b)) {
      std::fprintf(stderr, "fuzz replay: cannot read %s\n", file.c_str());
      return 2;
    }
    inputs.push_back(std::move(b));
  }
  if (inputs.empty()) inputs.push_back({});
  long runs = 0;
  for (const Bytes& b : inputs) {
    run(b);
    ++runs;
  }
  if (!onlySeeds) {
    for (std::size_t s = 0; s < inputs.size(); ++s) {
      std::mt19937 rng(static_cast<std::uint32_t>(s + 1));
      for (long m = 0; m < mutations; ++m) {
        run(mutate(inputs[s], rng));
        ++runs;
      }
    }
  }
  std::printf("fuzz replay: %zu seeds, %ld inputs run\n", inputs.size(), runs);
  return 0;
}
