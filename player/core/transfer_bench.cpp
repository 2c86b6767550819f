// The transfer of a one-hour high-quality recording from the simulated WAV-family recorder
// through devhost, in times real time, and where the time goes: the recorder reads through the
// library alone, the conversion alone and the WAV writing alone; beside them, when ffmpeg is
// installed, ffmpeg doing the same conversion work on the same audio. Then a dictation
// recorder's everyday load: many short recordings, into an empty folder and into one that holds
// years of downloads, beside the same audio converted alone; and a later transfer of a folder of
// short recordings that finds them all on the PC.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>

#include "platform/base/state_root.h"
#include "platform/os/process.h"
#include "platform/text/message_box.h"
#include "player/core/durable_folders.h"
#include "player/core/transfer_engine.h"
#include "player/core/transfer_test_support.h"

namespace {

using namespace quenbar;
using namespace quenbar::player;
using namespace quenbar::player::testing;
namespace fs = std::filesystem;

constexpr double kRecordingSeconds = 3600.0;
constexpr std::size_t kHighQualityMsPerBlock = 86;
constexpr std::size_t kBlocks = static_cast<std::size_t>(kRecordingSeconds * 1000 / kHighQualityMsPerBlock) + 1;
// Folder B: dictations of a minute each.
constexpr unsigned kOnPcRecordings = 20;
constexpr std::size_t kOnPcBlocks = 60 * 1000 / kHighQualityMsPerBlock + 1;

// devhost with the recordings and this process's device controller.
struct Road : SimulatedWavRecorder {
  Road(const std::string& name, std::vector<WavRecording> recordings)
      : SimulatedWavRecorder(base::lastingDir() / name, recordings), name(name) {
    text::setMessageBoxRunner(&boxes);
    if (!recordings.empty()) data = recordings.front().data;
  }
  ~Road() { text::setMessageBoxRunner(nullptr); }
  text::ScriptedMessageBoxes boxes;
  std::string name;
  std::vector<std::uint8_t> data;
};

// One simulated recorder serves the recorder's device name at a time: the road in use is the
// only one running, and taking the other stops it first.
std::unique_ptr<Road>& roadInUse() {
  static std::unique_ptr<Road> r;
  return r;
}

Road& roadNamed(const std::string& name, std::vector<WavRecording> (*recordings)()) {
  std::unique_ptr<Road>& r = roadInUse();
  if (!r || r->name != name) {
    r.reset();
    r = std::make_unique<Road>(name, recordings());
  }
  return *r;
}

Road& road() {
  return roadNamed("transfer_bench", [] {
    std::vector<WavRecording> content = {
        {"A/001.raw", devhost::testing::randomBytes(kBlocks * 512, 11), makeRecord(1, 2)}};
    for (unsigned i = 1; i <= kOnPcRecordings; ++i) {
      char path[16];
      std::snprintf(path, sizeof path, "B/%03u.raw", i);
      content.push_back({path, devhost::testing::randomBytes(kOnPcBlocks * 512, 11 + i),
                         makeRecord(static_cast<std::uint16_t>(i), 2)});
    }
    return content;
  });
}

void recordingSecondsPerSecond(benchmark::State& state, double seconds) {
  state.counters["x_realtime"] = benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TransferOneHourHighQuality(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError("devhost or the recorder libraries are not at hand");
  const fs::path download = r.dir / "Message";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(download);
    fs::create_directories(download / "FolderA");
    const TransferEnvironment env = r.environment(download);
    CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env);
    NullProgressSink sink;
    std::atomic<bool> cancel{false};
    state.ResumeTiming();
    if (engine.run(sink, cancel) != kOpeDone) return state.SkipWithError("the transfer failed");
  }
  recordingSecondsPerSecond(state, kRecordingSeconds);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * r.data.size()));
}
BENCHMARK(BM_TransferOneHourHighQuality)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// A later transfer of folder B once the PC holds its recordings: only the checks that files hold
// them (header, length and the audio of each one's first read), nothing written; per recording.
void BM_TransferOfRecordingsOnThePc(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError("devhost or the recorder libraries are not at hand");
  const fs::path download = r.dir / "Message";
  const TransferEnvironment env = r.environment(download);
  auto written = [&] {
    CTransferEngine engine({RECORDER_KIND_WAV, kRequestB, 2, ""}, env);
    NullProgressSink sink;
    std::atomic<bool> cancel{false};
    return engine.run(sink, cancel) == kOpeDone ? static_cast<int>(engine.m_Written.size()) : -1;
  };
  fs::remove_all(download);
  fs::create_directories(download / "FolderB");
  if (written() != static_cast<int>(kOnPcRecordings)) return state.SkipWithError("the first transfer failed");
  for (auto _ : state) {
    if (written() != 0) return state.SkipWithError("a recording was not found on the PC");
  }
  state.counters["s_per_recording"] = benchmark::Counter(static_cast<double>(state.iterations() * kOnPcRecordings),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransferOfRecordingsOnThePc)->Unit(benchmark::kMillisecond)->UseRealTime();

// The recorder's share: the file read whole through the library and devhost, in the transfer's
// chunks (and, for comparison, in single blocks).
void BM_DeviceReadsOnly(benchmark::State& state) {
  Road& r = road();
  if (!r.ok) return state.SkipWithError("devhost or the recorder libraries are not at hand");
  const auto chunk = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::uint8_t> block(chunk);
  for (auto _ : state) {
    TransferInfo info{};
    if (r.ctrl.Wav().OpenFile(1, 1, chunk, &info) != RECUSB_OK) return state.SkipWithError("open failed");
    while (!info.endFlag) {
      std::uint32_t got = 0;
      if (r.ctrl.Wav().ReadFile(block.data(), &info, &got) != RECUSB_OK) return state.SkipWithError("read failed");
    }
  }
  r.ctrl.WavState().session = 0;
  recordingSecondsPerSecond(state, kRecordingSeconds);
}
BENCHMARK(BM_DeviceReadsOnly)
    ->Arg(kTransferReadChunk)
    ->Arg(512)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// The converter's share: every block of the recording through Resampling.
void BM_ConversionOnly(benchmark::State& state) {
  Road& r = road();
  if (!r.converter.fn()) return state.SkipWithError("Ratefold is not at hand");
  std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT);
  for (auto _ : state) {
    ResampleParams p{};
    p.init = 1;
    p.type = RESAMPLE_ADPCM_HQ;
    for (std::size_t at = 0; at < r.data.size(); at += 512) {
      do {
        r.converter.fn()(r.data.data() + at, pcm.data(), &p);
      } while (p.pending);
    }
    r.converter.fn()(nullptr, pcm.data(), &p);
    benchmark::DoNotOptimize(pcm.data());
  }
  recordingSecondsPerSecond(state, kRecordingSeconds);
}
BENCHMARK(BM_ConversionOnly)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// The writer's share: one hour of the converter's output through the IMA ADPCM writer to a file
// (one minute of output converted beforehand, written sixty times).
void BM_WritingOnly(benchmark::State& state) {
  Road& r = road();
  if (!r.converter.fn()) return state.SkipWithError("Ratefold is not at hand");
  std::vector<std::int16_t> minute;
  {
    std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT);
    ResampleParams p{};
    p.init = 1;
    p.type = RESAMPLE_ADPCM_HQ;
    for (std::size_t at = 0; at < (kBlocks / 60) * 512; at += 512) {
      do {
        r.converter.fn()(r.data.data() + at, pcm.data(), &p);
        minute.insert(minute.end(), pcm.begin(), pcm.begin() + p.out_count);
      } while (p.pending);
    }
    r.converter.fn()(nullptr, pcm.data(), &p);
  }
  const VoiceFileInfo record = makeRecord(1, 2);
  const fs::path path = r.dir / "written.wav";
  const std::size_t callBytes = 2752 * 2;
  for (auto _ : state) {
    fs::remove(path);
    AdpcmWaveWriter w;
    w.SetPcmSourceFormat(&record, 2, RecordFamily::Wav);
    if (!w.CreateAdpcmWaveFile(path, &record, 2, RecordFamily::Wav) || !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers())
      return state.SkipWithError("the writer failed");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(minute.data());
    const std::size_t total = minute.size() * 2;
    for (int m = 0; m < 60; ++m)
      for (std::size_t at = 0; at < total; at += callBytes)
        w.ConvertAndWriteAdpcm(std::min(callBytes, total - at), bytes + at, false);
    w.ConvertAndWriteAdpcm(0, nullptr, true);
    w.CloseAdpcmWaveFile();
    w.freeAdpcmBuffers();
    FixAdpcmWaveHeader(path, false);
  }
  recordingSecondsPerSecond(state, kRecordingSeconds);
}
BENCHMARK(BM_WritingOnly)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// ffmpeg's share of the same work: the recording's blocks decoded (the converter's input, at the
// recorder's rate) to 22,050 Hz IMA ADPCM in 512-byte blocks.
void BM_FfmpegConversion(benchmark::State& state) {
  Road& r = road();
  if (!os::runTool({"ffmpeg", "-version"})) return state.SkipWithError("ffmpeg is not installed");
  using TlvDecFn = int32_t (*)(const void*, int16_t*, int32_t, int32_t);
  dll::Library decoder = dll::Library::load("tlv_dec");
  auto decode = decoder.valid() ? decoder.function<TlvDecFn>("tlv_dec") : nullptr;
  if (!decode) return state.SkipWithError("tlv_dec is not at hand");
  const fs::path in = r.dir / "in.raw";
  const fs::path out = r.dir / "ffmpeg.wav";
  {
    std::ofstream raw(in, std::ios::binary | std::ios::trunc);
    std::int16_t pcm[2048];
    for (std::size_t at = 0; at < r.data.size(); at += 512) {
      const int n = decode(r.data.data() + at, pcm, 0, 16); // the long ADPCM block
      if (n <= 0) return state.SkipWithError("a block did not decode");
      raw.write(reinterpret_cast<const char*>(pcm), static_cast<std::streamsize>(n) * 2);
    }
  }
  for (auto _ : state) {
    if (!os::runTool({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "s16le", "-ar", "15628", "-i",
                      in.string(), "-ar", "22050", "-c:a", "adpcm_ima_wav", "-block_size", "512", out.string()}))
      return state.SkipWithError("ffmpeg failed");
  }
  recordingSecondsPerSecond(state, kRecordingSeconds);
}
BENCHMARK(BM_FfmpegConversion)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

// ---- Many short recordings

constexpr int kShortRecordings = 360;
constexpr double kShortSeconds = 5.0;
constexpr std::size_t kShortBlocks = static_cast<std::size_t>(kShortSeconds * 1000 / kHighQualityMsPerBlock) + 1;
constexpr int kFilledFolderFiles = 100000;

Road& shortRoad() {
  return roadNamed("transfer_bench_short", [] {
    std::vector<WavRecording> recordings;
    for (int n = 1; n <= kShortRecordings; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "A/%03d.raw", n);
      recordings.push_back({name, devhost::testing::randomBytes(kShortBlocks * 512, 100 + static_cast<unsigned>(n)),
                            makeRecord(static_cast<std::uint16_t>(n), 2)});
    }
    return recordings;
  });
}

// A download folder of `files` earlier downloads, made once: names of the recordings' own pattern
// (numbers past the recorder's and their numbered copies), so they sort amid the new ones but none
// is a name, or a numbered name, of a recording transferred here.
fs::path downloadRootWith(Road& r, int files) {
  const fs::path root = r.dir / ("Message" + std::to_string(files));
  const fs::path folder = root / "FolderA";
  const fs::path done = root / "complete";
  if (fs::exists(done)) return root;
  fs::remove_all(root);
  fs::create_directories(folder);
  for (int i = 0; i < files; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "KQ_A%04d_%d.wav", 1000 + i % 9000, i / 9000 + 1);
    std::ofstream(folder / name, std::ios::binary).write("RIFF", 4);
  }
  std::ofstream(done) << files;
  return root;
}

// The recordings transferred through the engine and the converter into FolderA, which holds
// range(0) files beforehand; the files made are removed between the runs.
void BM_TransferShortRecordings(benchmark::State& state) {
  Road& r = shortRoad();
  if (!r.ok) return state.SkipWithError("devhost or the recorder libraries are not at hand");
  const fs::path download = downloadRootWith(r, static_cast<int>(state.range(0)));
  const fs::path folder = download / "FolderA";
  for (auto _ : state) {
    state.PauseTiming();
    const TransferEnvironment env = r.environment(download);
    CTransferEngine engine({RECORDER_KIND_WAV, kRequestA, 1, ""}, env);
    NullProgressSink sink;
    std::atomic<bool> cancel{false};
    state.ResumeTiming();
    if (engine.run(sink, cancel) != kOpeDone) return state.SkipWithError("the transfer failed");
    state.PauseTiming();
    if (engine.m_Written.size() != static_cast<std::size_t>(kShortRecordings))
      return state.SkipWithError("not every recording was written");
    for (const auto& file : engine.m_Written) fs::remove(file);
    syncFolder(folder);
    state.ResumeTiming();
  }
  recordingSecondsPerSecond(state, kShortRecordings * kShortSeconds);
  state.counters["ms_per_file"] =
      benchmark::Counter(kShortRecordings, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TransferShortRecordings)
    ->Arg(0)
    ->Arg(kFilledFolderFiles)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->Iterations(2);

// The anchor: the same audio through the project's converter and WAV writer alone, into one file,
// as an outside converter would take it.
void BM_ConvertShortRecordingsOnly(benchmark::State& state) {
  Road& r = shortRoad();
  if (!r.converter.fn()) return state.SkipWithError("Ratefold is not at hand");
  std::vector<std::vector<std::uint8_t>> audio;
  for (int n = 1; n <= kShortRecordings; ++n)
    audio.push_back(devhost::testing::randomBytes(kShortBlocks * 512, 100 + static_cast<unsigned>(n)));
  const VoiceFileInfo record = makeRecord(1, 2);
  const fs::path path = r.dir / "converted.wav";
  std::vector<std::int16_t> pcm(RESAMPLING_MAX_OUTPUT);
  for (auto _ : state) {
    fs::remove(path);
    AdpcmWaveWriter w;
    w.SetPcmSourceFormat(&record, 2, RecordFamily::Wav);
    if (!w.CreateAdpcmWaveFile(path, &record, 2, RecordFamily::Wav) || !w.OpenAdpcmStream() || !w.PrepareAdpcmBuffers())
      return state.SkipWithError("the writer failed");
    for (const auto& data : audio) {
      ResampleParams p{};
      p.init = 1;
      p.type = RESAMPLE_ADPCM_HQ;
      for (std::size_t at = 0; at < data.size(); at += 512) {
        do {
          r.converter.fn()(data.data() + at, pcm.data(), &p);
          w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), false);
        } while (p.pending);
      }
      r.converter.fn()(nullptr, pcm.data(), &p);
      w.ConvertAndWriteAdpcm(static_cast<std::size_t>(p.out_count) * 2, pcm.data(), false);
    }
    w.ConvertAndWriteAdpcm(0, nullptr, true);
    if (!w.CloseAdpcmWaveFile()) return state.SkipWithError("the writer failed");
    w.freeAdpcmBuffers();
  }
  recordingSecondsPerSecond(state, kShortRecordings * kShortSeconds);
}
BENCHMARK(BM_ConvertShortRecordingsOnly)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(2);

} // namespace
