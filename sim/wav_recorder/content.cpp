// Recordings for the simulated recorder: speech from espeak-ng when it is installed (run as a
// program with an argument vector, never a shell), else a tone, encoded in the recorder's 3-bit
// ADPCM; or recorder data read from a content folder.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/os/process.h"
#include "sim/recorder_audio/adpcm3_encoder.h"
#include "sim/wav_recorder/wav_recorder.h"

namespace quenbar::sim {
namespace {

// The recorder's rate for standard play: 1349 samples a 512-byte block, about 130 ms a block.
constexpr int kRecorderRate = 10377;

std::vector<std::int16_t> tone(double seconds, double hz) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(seconds * kRecorderRate));
  for (std::size_t i = 0; i < pcm.size(); ++i)
    pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kRecorderRate));
  return pcm;
}

// 16-bit mono PCM of a RIFF WAVE file, resampled linearly to the recorder's rate.
std::vector<std::int16_t> readWav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return {};
  std::uint32_t rate = 0;
  std::uint16_t channels = 0, bits = 0;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    std::size_t body = at + 8;
    if (size > bytes.size() - body) size = static_cast<std::uint32_t>(bytes.size() - body);
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && size >= 16) {
      std::memcpy(&channels, bytes.data() + body + 2, 2);
      std::memcpy(&rate, bytes.data() + body + 4, 4);
      std::memcpy(&bits, bytes.data() + body + 14, 2);
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && rate && channels == 1 && bits == 16) {
      std::vector<std::int16_t> src(size / 2);
      std::memcpy(src.data(), bytes.data() + body, src.size() * 2);
      std::vector<std::int16_t> out;
      double step = static_cast<double>(rate) / kRecorderRate;
      for (double pos = 0; pos + 1 < static_cast<double>(src.size()); pos += step) {
        auto i = static_cast<std::size_t>(pos);
        double f = pos - static_cast<double>(i);
        out.push_back(static_cast<std::int16_t>(src[i] * (1 - f) + src[i + 1] * f));
      }
      return out;
    }
    at = body + size + (size & 1);
  }
  return {};
}

std::vector<std::int16_t> speech(const std::string& text) {
  char tmpl[] = "/tmp/quenbar-speech-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) return {};
  ::close(fd);
  std::string out = tmpl;
  std::vector<std::int16_t> pcm;
  if (os::runTool({"espeak-ng", "-w", out, "-s", "150", "--", text})) pcm = readWav(out);
  ::unlink(out.c_str());
  return pcm;
}

std::vector<std::uint8_t> recording(bool withSpeech, const std::string& text, double hz) {
  std::vector<std::int16_t> pcm;
  if (withSpeech) pcm = speech(text);
  if (pcm.empty()) pcm = tone(2.5, hz);
  return sim::encodeAdpcm3(pcm);
}

} // namespace

RecorderContent generatedContent(bool withSpeech) {
  RecorderContent c;
  c.folders[1].push_back(makeVoiceFile(1, recording(withSpeech, "This is the first recording in folder A.", 440)));
  c.folders[1].push_back(makeVoiceFile(2, recording(withSpeech, "Second recording, folder A.", 660)));
  c.folders[2].push_back(makeVoiceFile(1, recording(withSpeech, "A recording in folder B.", 550), 1));
  c.folders[3];
  c.folders[4].push_back(makeVoiceFile(1, recording(withSpeech, "A scheduled reminder in folder S.", 330), 2));
  return c;
}

RecorderContent contentFromFolder(const std::filesystem::path& dir) {
  RecorderContent c;
  const char* names[] = {"A", "B", "C", "S"};
  for (int folder = 1; folder <= 4; ++folder) {
    auto& files = c.folders[folder];
    std::error_code ec;
    std::vector<std::filesystem::path> paths;
    for (auto& e : std::filesystem::directory_iterator(dir / names[folder - 1], ec))
      if (e.is_regular_file() && e.path().extension() == ".raw") paths.push_back(e.path());
    std::sort(paths.begin(), paths.end());
    std::uint16_t number = 1;
    for (auto& p : paths) {
      std::ifstream in(p, std::ios::binary);
      std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      VoiceFile file = makeVoiceFile(number++, std::move(data));
      // A record of its own beside the data ("001.info", 363 bytes) sets date, mode and
      // schedule date; the number stays the folder's.
      std::ifstream info(std::filesystem::path(p).replace_extension(".info"), std::ios::binary);
      std::array<std::uint8_t, kVoiceFileInfoSize> record{};
      if (info.read(reinterpret_cast<char*>(record.data()), record.size())) {
        record[10] = file.info[10];
        record[11] = file.info[11];
        file.info = record;
      }
      files.push_back(std::move(file));
    }
  }
  return c;
}

} // namespace quenbar::sim
