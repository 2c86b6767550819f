// Fuzz target: the converter's Resampling export over recorder blocks, the caller's record
// included. The input is a series of calls, each led by a control byte: bit 0, the next 32 bytes
// replace the whole ResampleParams record (else it stays as the last call left it); bit 1, the
// call is the flush (no block; else the next 512 bytes are the block, cut short by the input's
// end and filled with zeros); bit 2, the call is repeated while the record says pending, as the
// player does. Every input starts without a stream and ends with one more flush. The block lies
// in a buffer of exactly 512 bytes, the output in one of exactly RESAMPLING_MAX_OUTPUT samples.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/ratefold/ratefold.h"

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// A refused call writes no samples; one that converts writes no more than the output holds.
int call(const std::uint8_t* block, std::vector<std::int16_t>& out, ResampleParams& params) {
  const int r = Resampling(block, out.data(), &params);
  check(r == 0 ? params.out_count >= 0 && params.out_count <= RESAMPLING_MAX_OUTPUT : params.out_count == 0);
  return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::int16_t> out(RESAMPLING_MAX_OUTPUT);
  ResampleParams params{};
  // The stream a former input left ends here.
  call(nullptr, out, params);
  params = ResampleParams{};
  std::vector<std::uint8_t> block(512);
  for (std::size_t at = 0; at < size;) {
    const std::uint8_t control = data[at++];
    if (control & 1) {
      std::uint8_t raw[sizeof(ResampleParams)] = {};
      std::memcpy(raw, data + at, std::min(sizeof raw, size - at));
      at += std::min(sizeof raw, size - at);
      std::memcpy(&params, raw, sizeof params);
    }
    const std::uint8_t* in = nullptr;
    if (!(control & 2)) {
      std::fill(block.begin(), block.end(), 0);
      const std::size_t n = std::min(block.size(), size - at);
      std::memcpy(block.data(), data + at, n);
      at += n;
      in = block.data();
    }
    call(in, out, params);
    // A caller that repeats while pending must come to the end of the block.
    for (int pass = 0; (control & 4) && params.pending; ++pass) {
      check(pass < 64);
      call(in, out, params);
    }
  }
  // After the flush there is no stream until the next set-up.
  params.pending = 0;
  if (call(nullptr, out, params) == 0) {
    params.init = 0;
    check(call(block.data(), out, params) == -1);
  }
  return 0;
}
