// The playback control's state changes and its WAV readers.
#include "player/core/play_ctrl.h"

#include <algorithm>

#include "platform/audio/wave_format.h"
#include "player/core/adpcm_wave_reader.h"

namespace quenbar::player {

using audio::fourCc;

// Duration in ms is data size × 1000 / the average bytes per second stored at offset 8 of the fmt
// chunk; for example, 48000 bytes at 16000 bytes/s gives 3000 ms. A bad file, a missing chunk or a
// zero rate returns 0, and the result is capped at UINT32_MAX.
std::uint32_t waveLengthMs(const std::filesystem::path& path) {
  auto w = WaveChunkFile::Open(path);
  if (!w.valid()) return 0;
  auto fmt = w.findChunk(fourCc("fmt "));
  auto data = w.findChunk(fourCc("data"));
  std::uint8_t avg[4];
  if (!fmt || !data || !w.readChunk(*fmt, 8, avg)) return 0;
  // The little-endian bytes are assembled in 64 bits so that the top byte's shift and the × 1000
  // cannot overflow.
  const std::uint64_t avgBytes = avg[0] | avg[1] << 8 | avg[2] << 16 | std::uint64_t{avg[3]} << 24;
  if (avgBytes == 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{data->size} * 1000 / avgBytes, UINT32_MAX));
}

CPlayCtrl::CPlayCtrl(PlayAppState& app, ITimerHost& mainTimers, StatusTextSink status, WaveOutputFactory output,
                     bool feeder)
    : m_pApp(&app), timers_(mainTimers), status_(std::move(status)), device_(std::move(output), feeder) {}

std::filesystem::path CPlayCtrl::currentPath() const {
  return std::filesystem::path(m_pApp->m_strCurFolder) / m_pApp->m_strCurFile;
}

// Returns 0 without playing when no folder or file is set, or, without force, when the device kind
// is 0 or is 16 with folder 255. A position at or past the length starts over at 0. The device is
// reopened only when it is closed or the path has changed.
int CPlayCtrl::Play(bool force) {
  if (m_pApp->m_strCurFolder.empty() || m_pApp->m_strCurFile.empty()) return 0;
  if (!force && (m_pApp->m_nDeviceKind == 0 || (m_pApp->m_nDeviceKind == 16 && m_pApp->m_nDeviceFolder == 255)))
    return 0;
  if (m_nPosition >= m_nLength) m_nPosition = 0;
  const auto path = currentPath();
  if (!device_.isOpen() || devicePath_ != path) {
    if (!device_.open(path)) {
      // The path is cleared so that the next Play tries to open the file again.
      devicePath_.clear();
      return 0;
    }
    devicePath_ = path;
    m_pApp->m_bMciWindowOpen = 1;
  }
  if (!device_.playFrom(m_nPosition)) return 0;
  m_bStopped = 0;
  // Playing again: the end that was reached lies behind; the frame's position refresh stops at it.
  m_bAtEnd = 0;
  if (status_) status_(0, 1);
  return 1;
}

// The cue timer is killed only when m_bCueStopKills is set. A second Stop returns 1 and does
// nothing more. A quiet stop keeps m_bMoved and sends no status.
int CPlayCtrl::Stop(ITimerHost* cueWnd) {
  if (m_bCueTimer && m_bCueStopKills) {
    m_bCueTimer = 0;
    if (cueWnd) cueWnd->killWindowTimer(kCueTimerId);
  }
  if (m_bStopped) return 1;
  Pause();
  m_bStopped = 1;
  if (!m_bQuietStop) {
    m_bMoved = 0;
    if (status_) status_(0, 0);
  }
  return 1;
}

// While playing, the position is read before pausing so that m_nPosition keeps where the sound
// stopped. When paused but not stopped, playback resumes from m_nPosition. Otherwise it returns 0.
int CPlayCtrl::Pause() {
  if (!device_.isOpen()) return 0;
  if (device_.playing()) {
    const auto pos = device_.positionMs();
    if (!device_.pause()) return 0;
    m_nPosition = static_cast<std::uint32_t>(pos);
    return 1;
  }
  if (!m_bStopped) return device_.playFrom(m_nPosition) ? 1 : 0;
  return 0;
}

std::uint32_t CPlayCtrl::OpenFile(const std::filesystem::path& path) {
  const std::uint32_t length = waveLengthMs(path);
  // A length of 0 is still accepted if the file opens as a valid chunk file; only a file that
  // fails to open returns 0 here.
  if (length == 0 && !WaveChunkFile::Open(path).valid()) return 0;
  m_pApp->m_bMciWindowOpen = 1;
  return length;
}

int CPlayCtrl::ReadIndexMarks(const std::filesystem::path& path, IndexMarks& marks) const {
  return ReadIndexMarks(path, marks, m_nLength);
}

// Marks of 0 or beyond the length are cleared and not counted. A -1 in the first slot counts as a
// mark.
int CPlayCtrl::ReadIndexMarks(const std::filesystem::path& path, IndexMarks& marks, std::uint32_t length) {
  auto chunk = readIndexChunk(path);
  if (!chunk) return 0;
  marks = *chunk;
  int count = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (i == 0 && marks[0] == -1) {
      ++count;
    } else if (marks[i] == 0 || static_cast<std::uint32_t>(marks[i]) > length) {
      marks[i] = 0;
    } else {
      ++count;
    }
  }
  // An empty first slot followed by a mark in the second slot still adds one to the count.
  if (marks[0] == 0 && marks[1] != 0) ++count;
  return count;
}

bool CPlayCtrl::HasDateChunk(const std::filesystem::path& path) {
  auto w = WaveChunkFile::Open(path);
  return w.valid() && w.findChunk(fourCc("cd  ")).has_value();
}

void CPlayCtrl::LoadFileInfo() {
  const auto path = currentPath();
  m_nLength = OpenFile(path);
  m_nIndexMarks.fill(0);
  m_nIndexCount = ReadIndexMarks(path, m_nIndexMarks);
}

// While stopped this returns m_nPosition and records it as the stopped position; while playing it
// asks the device.
std::uint32_t CPlayCtrl::GetPosition() {
  if (m_bStopped) {
    m_nStoppedPosition = m_nPosition;
    return m_nPosition;
  }
  return static_cast<std::uint32_t>(device_.positionMs());
}

void CPlayCtrl::SetPosition(std::uint32_t ms, bool close) {
  m_nPosition = ms;
  if (close) {
    device_.close();
    devicePath_.clear();
  }
}

// Before the length, it sets the 400 ms end check again. At the end, it closes the device, pins
// the position to the length and sets the stopped and at-end flags. During cue play it also arms
// the cue timer at 10 ms so the next file follows.
int CPlayCtrl::CheckEnd() {
  if (GetPosition() < m_nLength) {
    timers_.setWindowTimer(kEndTimerId, 400);
    return 0;
  }
  device_.close();
  devicePath_.clear();
  m_nPosition = m_nLength;
  m_bStopped = 1;
  m_bAtEnd = 1;
  if (m_bCueTimer) timers_.setWindowTimer(kCueTimerId, 10);
  if (status_) status_(0, 0);
  return 1;
}

void CPlayCtrl::seekDevice() {
  if (!m_bStopped && device_.isOpen()) device_.playFrom(m_nPosition);
}

// A seek that hits an end leaves the control stopped; the sound stops with it, so that the state
// and what the user hears agree.
void CPlayCtrl::stopDevice() {
  if (device_.isOpen()) device_.pause();
}

// Back and forward clamp at 0 and at the length, stop and silence the device, clear the quiet stop
// and return 0. For example, going back 720 from 500 gives 0. Within range, the position moves and
// playing restarts there. Every type sets m_bMoved.
int CPlayCtrl::Seek(int type, std::uint32_t ms) {
  int result = 1;
  switch (type) {
  case kSeekBack:
    if (m_nPosition < ms) {
      m_nPosition = 0;
      m_bQuietStop = 0;
      m_bStopped = 1;
      stopDevice();
      result = 0;
    } else {
      m_nPosition -= ms;
      m_bAtEnd = 0;
      seekDevice();
    }
    break;
  case kSeekForward:
    // The sum is taken in 64 bits so that a large step cannot wrap around below the length.
    if (std::uint64_t{m_nPosition} + ms > m_nLength) {
      m_bQuietStop = 0;
      m_nPosition = m_nLength;
      m_bAtEnd = 1;
      m_bStopped = 1;
      stopDevice();
      result = 0;
    } else {
      m_nPosition += ms;
      m_bAtEnd = 0;
      seekDevice();
    }
    break;
  case kSeekTo:
    m_nPosition = std::min(ms, m_nLength);
    m_bAtEnd = 0;
    seekDevice();
    break;
  default: break;
  }
  m_bMoved = 1;
  return result;
}

// The path is cleared so that the next Play reopens the file.
void CPlayCtrl::Close() {
  device_.close();
  devicePath_.clear();
  m_pApp->m_bMciWindowOpen = 0;
}

} // namespace quenbar::player
