// The transfer engine's folder loop and per-file machinery.
#include "player/core/transfer_engine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/text/format.h"
#include "player/core/durable_folders.h"
#include "player/core/recorder_calls.h"
#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kChunk = 512;
// List positions travel in 16 bits: a listing longer than that has no end the libraries can reach.
constexpr std::size_t kMaxListedRecords = 0xFFFF;

bool diskFullError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

std::string loadString(unsigned id) {
  return playerStrings().load(id);
}

// The recording's first blocks, up to one read chunk of them, as the transfer hands them to the
// converter (a read that ends the recording gives its last block whole, as the recorder sent it).
// The recorder's result; info follows the reads.
int readFirstBlocks(CDssDeviceCtrl& d, int kind, TransferInfo& info, std::vector<std::uint8_t>& head) {
  std::array<std::uint8_t, kTransferReadChunk> chunk{};
  while (head.size() < kTransferReadChunk && !info.endFlag && info.position < info.size) {
    chunk.fill(0);
    const std::uint32_t before = info.position;
    std::uint32_t got = 0;
    const int r = kind == RECORDER_KIND_DSS ? d.Dss().ReadFile(chunk.data(), &info, &got)
                                            : d.Wav().ReadFile(chunk.data(), &info, &got);
    if (r != RECUSB_OK) return r;
    const std::uint32_t delivered = info.position > before ? info.position - before : 0;
    const std::uint32_t blocks = std::clamp<std::uint32_t>((delivered + 511) / 512, 1, kTransferReadChunk / 512);
    head.insert(head.end(), chunk.begin(), chunk.begin() + blocks * 512);
  }
  return RECUSB_OK;
}

} // namespace

// ---- CFileDownloader

CFileDownloader::CFileDownloader(const TransferEnvironment& env) : m_env(env) {
  // Each file is synced before it takes its name; the engine syncs the folders of all it placed
  // once, before the transfer ends, rather than a folder for every file.
  m_Wav.setSyncFolderOnPlace(false);
}

CFileDownloader::~CFileDownloader() {
  stopReader();
  discardWav();
}

std::uint32_t CFileDownloader::PrepareFile(int kind, int libraryFolder, const VoiceFileInfo& record,
                                           const std::string& localName, const std::string& folder) {
  m_nDeviceKind = kind;
  m_nFolder = libraryFolder;
  m_nErrorSource = kErrorSourceNone;
  m_nErrorCode = RECUSB_OK;
  m_bCreated = false;
  m_bEmptyRecording = false;
  m_strLocalPath = MakeUniqueName(fs::path(folder) / localName);
  if (m_strLocalPath.empty() || !m_env.device) return 0;

  CDssDeviceCtrl& d = *m_env.device;
  m_Info = {};
  // The record's own number names the recording on the recorder; the list position is wider
  // than the libraries' 8 bits in big folders and differs from the number once numbers have gaps.
  int r = recorderOpenFile(d, kind, libraryFolder, record.fileNumber, &m_Info, kReadChunk);
  if (r != RECUSB_OK) {
    m_nErrorSource = errorSourceOf(kind);
    m_nErrorCode = r;
    return 0;
  }
  m_bRecorderFileOpen = true;
  m_bEmptyRecording = m_Info.size == 0 && !m_Info.endFlag;
  if (m_Info.endFlag || m_Info.size == 0) return 0;

  auto free = m_env.freeSpace ? m_env.freeSpace(folder) : freeSpace(folder);
  if (free && !enoughSpace(*free, m_Info.size)) {
    m_nErrorSource = kErrorSourceDisk;
    m_nErrorCode = 1;
    return 0;
  }

  m_Resample = {};
  m_Resample.init = 1;
  m_Resample.type = static_cast<std::uint8_t>(resampleType(kind, record.RecordingMode));
  const auto family = kind == RECORDER_KIND_DSS ? RecordFamily::Dss : RecordFamily::Wav;
  if (!m_Wav.SetPcmSourceFormat(&record, record.RecordingMode, family)) return 0;
  if (!m_Wav.CreateAdpcmWaveFile(m_strLocalPath, &record, record.RecordingMode, family)) {
    // Taken meanwhile: the caller's general transfer error, as before; any other failure says why.
    if (m_Wav.lastError() != EEXIST) setWriteError();
    m_Wav.discardFile(); // a file begun and not finished is ours to remove
    return 0;
  }
  m_bCreated = true;
  if (!m_Wav.OpenAdpcmStream() || !m_Wav.PrepareAdpcmBuffers()) {
    setWriteError();
    return 0;
  }
  if (!startReader()) return 0;
  return m_Info.size;
}

int CFileDownloader::closeRecorderFile() {
  if (!m_bRecorderFileOpen || !m_env.device) return RECUSB_OK;
  m_bRecorderFileOpen = false;
  return stopRecorder(*m_env.device, m_nDeviceKind);
}

void CFileDownloader::setWriteError() {
  if (diskFullError(m_Wav.lastError())) {
    m_nErrorSource = kErrorSourceDisk;
    m_nErrorCode = 1;
  } else if (m_Wav.lastError() != 0) {
    // Not a device error: the file's own, with the system's reason (no descriptor left, ...).
    m_nErrorSource = kErrorSourceFile;
    m_nErrorCode = m_Wav.lastError();
  } else {
    // The caller shows its general transfer error.
    m_nErrorSource = kErrorSourceNone;
    m_nErrorCode = RECUSB_OK;
  }
}

bool CFileDownloader::startReader() {
  stopReader();
  m_nRingHead = m_nRingCount = 0;
  try {
    m_Reader = std::jthread([this, opened = m_Info](std::stop_token stop) { readAhead(stop, opened); });
  } catch (const std::system_error& e) {
    // No thread to be had (the process is at its limits): the transfer fails with the reason.
    m_nErrorSource = kErrorSourceFile;
    m_nErrorCode = e.code().value() ? e.code().value() : EAGAIN;
    return false;
  }
  return true;
}

void CFileDownloader::stopReader() {
  if (!m_Reader.joinable()) return;
  m_Reader.request_stop();
  m_RingChanged.notify_all();
  m_Reader.join();
}

CFileDownloader::Piece* CFileDownloader::freePiece(const std::stop_token& stop, std::size_t tail) {
  std::unique_lock lock(m_RingMutex);
  if (!m_RingChanged.wait(lock, stop, [&] { return m_nRingCount < m_Ring.size(); })) return nullptr;
  // The slot at the tail is the reader's alone until it is counted.
  Piece& piece = m_Ring[tail];
  piece.samples = 0;
  piece.endOfBlock = piece.flush = piece.converterFailed = false;
  piece.result = RECUSB_OK;
  return &piece;
}

void CFileDownloader::putPiece(std::size_t& tail) {
  {
    std::lock_guard lock(m_RingMutex);
    ++m_nRingCount;
  }
  m_RingChanged.notify_all();
  tail = (tail + 1) % m_Ring.size();
}

void CFileDownloader::readAhead(std::stop_token stop, TransferInfo info) {
  CDssDeviceCtrl& d = *m_env.device;
  std::size_t tail = 0;
  std::array<std::uint8_t, kReadChunk> chunk{};
  // One converter call into the next slot; false when the ring is closed or the call failed.
  auto convert = [&](const std::uint8_t* block, bool flush, const TransferInfo& after, bool endOfBlock) {
    Piece* piece = freePiece(stop, tail);
    if (!piece) return false;
    const bool ok = m_env.resampling(block, m_Pcm.data(), &m_Resample) == 0 && m_Resample.out_count >= 0 &&
                    static_cast<std::size_t>(m_Resample.out_count) <= kMaxPiece;
    piece->converterFailed = !ok;
    piece->samples = ok ? static_cast<std::uint32_t>(m_Resample.out_count) : 0;
    std::copy_n(m_Pcm.data(), piece->samples, piece->pcm.data());
    piece->flush = flush;
    piece->endOfBlock = endOfBlock || !ok;
    piece->info = after;
    putPiece(tail);
    return ok;
  };
  for (;;) {
    chunk.fill(0);
    const TransferInfo before = info;
    std::uint32_t got = 0;
    const int r = m_nDeviceKind == RECORDER_KIND_DSS ? d.Dss().ReadFile(chunk.data(), &info, &got)
                                                     : d.Wav().ReadFile(chunk.data(), &info, &got);
    if (r != RECUSB_OK) {
      if (Piece* piece = freePiece(stop, tail)) {
        piece->result = r;
        piece->endOfBlock = true;
        piece->info = info;
        putPiece(tail);
      }
      return;
    }
    const std::uint32_t delivered = info.position > before.position ? info.position - before.position : 0;
    const std::uint32_t blocks = std::clamp<std::uint32_t>((delivered + 511) / 512, 1, kReadChunk / 512);
    const bool lastRead = info.endFlag || info.position >= info.size;
    // Each block as a read of that one block would have left the transfer state.
    for (std::uint32_t k = 0; k < blocks; ++k) {
      TransferInfo after = info;
      if (k + 1 < blocks) {
        after.position = std::min(before.position + (k + 1) * 512, info.position);
        after.endFlag = 0;
      }
      const std::uint8_t* block = chunk.data() + std::size_t{k} * 512;
      // The block that comes with the end flag holds the recording's last audio: it is converted too.
      do {
        if (!convert(block, false, after, false)) return;
      } while (m_Resample.pending);
      // The block's end: an empty piece carries its transfer state.
      Piece* mark = freePiece(stop, tail);
      if (!mark) return;
      mark->endOfBlock = true;
      mark->info = after;
      putPiece(tail);
    }
    if (lastRead) {
      m_Resample.pending = 0;
      convert(nullptr, true, info, true);
      return;
    }
  }
}

// One block: its converter output written, then 1 while more is to come; at the end of the
// recording the flush is written and the file finished (2); 0 on failure.
int CFileDownloader::TransferBlock() {
  for (;;) {
    {
      std::unique_lock lock(m_RingMutex);
      m_RingChanged.wait(lock, [&] { return m_nRingCount > 0; });
    }
    const Piece& piece = m_Ring[m_nRingHead];
    bool written = true;
    if (piece.result == RECUSB_OK && !piece.converterFailed && (piece.samples > 0 || piece.flush))
      written = m_Wav.ConvertAndWriteAdpcm(std::size_t{piece.samples} * 2, piece.pcm.data(), piece.flush);
    const int result = piece.result;
    const bool converterFailed = piece.converterFailed;
    const bool endOfBlock = piece.endOfBlock;
    const bool flush = piece.flush;
    m_Info = piece.info;
    {
      std::lock_guard lock(m_RingMutex);
      m_nRingHead = (m_nRingHead + 1) % m_Ring.size();
      --m_nRingCount;
    }
    m_RingChanged.notify_all();

    if (result != RECUSB_OK) {
      m_nErrorSource = errorSourceOf(m_nDeviceKind);
      m_nErrorCode = result;
      return 0;
    }
    if (converterFailed) return 0;
    if (!written) {
      setWriteError();
      return 0;
    }
    if (flush) {
      m_bRecorderFileOpen = false;
      if (!FinishWav()) {
        setWriteError();
        return 0;
      }
      m_bCreated = false; // complete: it stays
      return 2;
    }
    // The recording's last block is followed by the flush, which belongs to this call.
    if (endOfBlock && !m_Info.endFlag && m_Info.position < m_Info.size) return 1;
  }
}

bool CFileDownloader::FinishWav() {
  // The close fixes the header and moves the complete file into place; a name taken meanwhile
  // gives the next free one.
  if (!m_Wav.CloseAdpcmWaveFile(false)) return false;
  m_strLocalPath = m_Wav.Path();
  return true;
}

void CFileDownloader::discardWav() {
  if (m_bCreated) m_Wav.discardFile();
  m_bCreated = false;
}

void CFileDownloader::FreeBuffers() {
  stopReader(); // before any stop request reaches the recorder
  m_Wav.freeAdpcmBuffers();
}

// ---- CTransferEngine

CTransferEngine::CTransferEngine(TransferRequest request, TransferEnvironment env)
    : m_req(std::move(request)), m_env(std::move(env)), m_Downloader(m_env) {}

FileOpeJob CTransferEngine::job() {
  return [this](IProgressSink& sink, const std::atomic<bool>& cancel) { return run(sink, cancel); };
}

void CTransferEngine::fail(int source, int code) {
  m_Downloader.m_nErrorSource = source;
  m_Downloader.m_nErrorCode = code;
  m_bStopped = 1;
  m_bFailed = 1;
}

int CTransferEngine::run(IProgressSink& sink, const std::atomic<bool>& cancel) {
  TransferLoop(sink, cancel);
  syncWrittenFolders();
  DEVICESTATE* state = stateOf(m_env.device, m_req.deviceKind);
  if (m_bStopped) {
    m_Downloader.FreeBuffers();
    if (m_Downloader.recorderFileOpen() && m_env.device)
      stopRecorder(*m_env.device, m_req.deviceKind);
    else if (state)
      state->session = 0;
    m_Downloader.discardWav();
    return kOpeStopped;
  }
  if (state) state->session = 0;
  return kOpeDone;
}

void CTransferEngine::syncWrittenFolders() {
  std::set<fs::path> folders;
  for (const auto& file : m_Written) folders.insert(file.parent_path());
  for (const auto& folder : folders) {
    errno = 0;
    // A name that may not survive a power cut is no transfer to delete the recorder's copy after.
    if (!syncFolder(folder) && !m_bStopped) fail(kErrorSourceFile, errno ? errno : EIO);
  }
}

void CTransferEngine::TransferLoop(IProgressSink& sink, const std::atomic<bool>& cancel) {
  m_bStopped = m_bFailed = 0;
  m_nListedA = m_nListedB = m_nListedC = m_nListedS = 0;
  m_bRefreshList = 0;
  m_Written.clear();
  m_Cleaned.clear();
  m_FolderNames.clear();
  const int kind = m_req.deviceKind;
  if (kind != RECORDER_KIND_DSS && kind != RECORDER_KIND_WAV) return;
  if (!m_env.device || !m_env.resampling) return fail(kErrorSourceNone, RECUSB_OK);

  if (int r = openRecorderPort(*m_env.device, kind, m_env.mainWindow); r != RECUSB_OK)
    return fail(errorSourceOf(kind), r);

  const auto targets =
      transferTargets(kind, m_req.request, m_req.destination, m_req.destPath, m_env.downloadPath, m_env.folderNames);
  if (targets.empty()) return fail(kErrorSourceNone, RECUSB_OK);
  if (m_req.request == kRequestAll) {
    // The DSS family keeps its S target in the third member, as it counts S in the third.
    std::string* members[] = {&m_strTargetA, &m_strTargetB, &m_strTargetC, &m_strTargetS};
    for (std::size_t i = 0; i < targets.size(); ++i) *members[i] = targets[i].folder;
  } else {
    m_strTargetFolder = targets.front().folder;
  }

  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (!transferFolder(targets[i], sink, cancel)) return;
  }
}

bool CTransferEngine::listFolder(int libraryFolder, std::uint32_t count, std::vector<VoiceFileInfo>& records,
                                 const std::atomic<bool>& cancel) {
  const int kind = m_req.deviceKind;
  records.clear();
  records.reserve(count);
  VoiceFileInfo record{};
  int r = recorderFileRecord(*m_env.device, kind, libraryFolder, true, &record);
  // Every record the listing gives, also past the count: a deletion after the transfer clears
  // the whole folder, so a recording listed and not transferred would be lost.
  while (r == RECUSB_OK) {
    if (records.size() >= kMaxListedRecords) break;
    records.push_back(record);
    if (cancel) {
      m_bStopped = 1;
      return false;
    }
    r = recorderFileRecord(*m_env.device, kind, libraryFolder, false, &record);
  }
  // The listing is whole when it ended with the recorder's end-of-list answer after at least the
  // counted records; fewer records, another failure or a listing without end fail the transfer.
  if (records.size() >= count && (r == RECUSB_END_OF_LIST || r == RECUSB_NO_FILE)) return true;
  fail(errorSourceOf(kind), r == RECUSB_OK ? RECUSB_COMM_ERROR : r);
  return false;
}

std::string CTransferEngine::placeInFolder(const TransferTarget& target, const VoiceFileInfo& record) {
  if (target.request != kRequestS) return target.folder;
  if (m_lastScheduled && sameDateFolder(*m_lastScheduled, record)) return m_strDateFolder;
  m_lastScheduled = record;
  const fs::path dir = fs::path(target.folder) / dateFolderName(record);
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(dir, ec))) {
    m_strDateFolder = withTrailingSeparator(dir.string());
  } else if (makeFolder(dir, ec)) {
    m_strDateFolder = withTrailingSeparator(dir.string());
    if (m_env.dateFolderCreated) m_env.dateFolderCreated(dir);
  } else {
    m_strDateFolder = target.folder;
  }
  return m_strDateFolder;
}

// 1 when the file of the recording's name, or one of that name's numbered names, holds all of
// it: its header, its length and its audio; 0 when none does (it is transferred again under the
// next free name); -1 when the recorder could not say how long the recording is or what it holds.
int CTransferEngine::onPcWhole(int libraryFolder, const VoiceFileInfo& record, const fs::path& file) {
  std::vector<fs::path> candidates;
  for (auto& named : numberedNamesTaken(folderNames(file.parent_path()), file))
    if (alreadyTransferred(named, record)) candidates.push_back(std::move(named));
  if (candidates.empty()) return 0;
  const int kind = m_req.deviceKind;
  CDssDeviceCtrl& d = *m_env.device;
  TransferInfo info{};
  if (int r = recorderOpenFile(d, kind, libraryFolder, record.fileNumber, &info, kTransferReadChunk); r != RECUSB_OK) {
    fail(errorSourceOf(kind), r);
    return -1;
  }
  std::erase_if(candidates, [&](const fs::path& named) { return !wholeRecordingOnPc(named, kind, record, info.size); });
  if (candidates.empty()) {
    stopRecorder(d, kind);
    return 0;
  }
  // Another recording of the same start second and length has the same header and length: the
  // audio of the recording's first read tells them apart, at the cost of that one read. No file
  // is being converted here, so the converter is free.
  std::vector<std::uint8_t> head;
  const int r = readFirstBlocks(d, kind, info, head);
  const bool whole = r == RECUSB_OK && (info.endFlag || info.position >= info.size);
  if (!whole) stopRecorder(d, kind);
  if (r != RECUSB_OK) {
    fail(errorSourceOf(kind), r);
    return -1;
  }
  const auto lead = leadingWaveData(kind, record, head, whole, m_env.resampling);
  for (const auto& named : candidates)
    if (waveDataBeginsWith(named, lead)) return 1;
  return 0;
}

const FolderNames& CTransferEngine::folderNames(const fs::path& folder) {
  auto it = m_FolderNames.find(folder);
  if (it == m_FolderNames.end()) it = m_FolderNames.emplace(folder, FolderNames(folder)).first;
  return it->second;
}

bool CTransferEngine::transferFolder(const TransferTarget& target, IProgressSink& sink,
                                     const std::atomic<bool>& cancel) {
  const int kind = m_req.deviceKind;
  if (cancel) {
    m_bStopped = 1;
    return false;
  }
  sink.SetFolderText(text::substitute(loadString(IDS_TRANSFER_TO_FOLDER), target.displayName));
  sink.SetFileText(loadString(IDS_TRANSFER_PREPARING));
  sink.SetRemainText("");
  sink.ShowProgress(0);

  const int libraryFolder = libraryFolderNumber(kind, target.request);
  std::uint32_t count = 0;
  if (int r = recorderFileCount(*m_env.device, kind, libraryFolder, &count); r != RECUSB_OK) {
    fail(errorSourceOf(kind), r);
    return false;
  }
  int* listed[] = {&m_nListedA, &m_nListedB, &m_nListedC, &m_nListedS};
  const int slot = kind == RECORDER_KIND_DSS && target.request == kRequestS ? 2 : target.request;
  *listed[slot] = static_cast<int>(count);
  // A folder counted empty is listed too: a recording the count left out would otherwise be
  // deleted after the transfer of the other folders without a copy.

  std::vector<VoiceFileInfo> records;
  if (!listFolder(libraryFolder, count, records, cancel)) return false;
  *listed[slot] = static_cast<int>(records.size());
  if (records.empty()) return true;
  // A transfer folder removed since the start is made again rather than failing the transfer.
  std::error_code ec;
  makeFolders(target.folder, ec);

  for (const auto& record : records) {
    if (cancel) {
      m_bStopped = 1;
      return false;
    }
    const std::string name = localFileName(target.request, record.fileNumber);
    sink.SetFileText(name);
    const std::string folder = placeInFolder(target, record);
    if (m_Cleaned.insert(folder).second) removeLeftoverWaveFiles(folder);
    int whole = onPcWhole(libraryFolder, record, fs::path(folder) / name);
    if (whole < 0) return false;
    if (whole) continue;
    if (sameFolder(folder, m_env.curFolder)) m_bRefreshList = 1;

    const std::uint32_t size = m_Downloader.PrepareFile(kind, libraryFolder, record, name, folder);
    if (size == 0 && m_Downloader.emptyRecording()) {
      // An empty recording has nothing to convert: no file is made and the transfer goes on.
      if (int r = m_Downloader.closeRecorderFile(); r != RECUSB_OK) {
        fail(errorSourceOf(kind), r);
        return false;
      }
      continue;
    }
    if (size == 0) {
      m_bStopped = m_bFailed = 1;
      m_Downloader.FreeBuffers();
      return false;
    }
    std::uint32_t remaining = size;
    // What the dialog shows changes once a percent or a KB: it is told only then.
    int shownPercent = -1;
    std::uint32_t shownKb = 0xFFFFFFFFu;
    int r = 1;
    while (r == 1) {
      if (cancel) {
        m_bStopped = 1;
        m_Downloader.FreeBuffers();
        return false;
      }
      remaining = remaining <= kChunk ? 0 : remaining - kChunk;
      const int percent = static_cast<int>((static_cast<std::uint64_t>(size - remaining) * 100) / size);
      r = m_Downloader.TransferBlock();
      if (!cancel) {
        if (percent != shownPercent) sink.ShowProgress(shownPercent = percent);
        if (remaining / 1024 != shownKb) {
          shownKb = remaining / 1024;
          sink.SetRemainText(text::substitute(loadString(IDS_TRANSFER_REMAINING), std::to_string(shownKb)));
        }
      }
    }
    m_Downloader.FreeBuffers();
    if (r == 0) {
      m_bStopped = m_bFailed = 1;
      return false;
    }
    const fs::path& written = m_Downloader.localPath();
    if (auto it = m_FolderNames.find(written.parent_path()); it != m_FolderNames.end())
      it->second.add(written.filename().string());
    m_Written.push_back(written);
  }
  return true;
}

} // namespace quenbar::player
