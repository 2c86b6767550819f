// The document of the file list: one record per WAV file of the listed PC folder (name, number,
// length, transfer and recording dates, quality), or one summary record of a recorder folder. The
// list reloads, finds and refreshes records through it; the index commands write marks through it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>

#include "player/core/adpcm_wave.h"
#include "player/core/recorders.h"

namespace quenbar::player {

// A local date and time; all zero when unknown.
struct SortTime {
  int wYear = 0;
  int wMonth = 0;
  int wDay = 0;
  int wHour = 0;
  int wMinute = 0;
  int wSecond = 0;
  bool operator==(const SortTime&) const = default;
};

// One file record of the list.
struct CSortData {
  std::string m_strName;      // the name within the folder (recorder summary: the folder's display name)
  std::string m_strRecDate;   // recording start text (recorder summary: the file count text)
  std::string m_strTransDate; // the file's creation time as text
  std::string m_strLength;    // "1H02M05S"
  std::string m_strQuality;   // "8kHz, 標準"
  int m_nNumber = 0;          // 1-based place in the folder listing
  SortTime m_RecDate;         // from the "cd  " chunk, else the file time
  SortTime m_FileTime;        // the creation time in local time
};

// 256 records held in place and an overflow that grows on demand; records keep their addresses.
class CSortDataTable {
public:
  static constexpr int kFixedCount = 256;
  // The record of 0-based index n (n >= 0); the overflow grows up to n when needed.
  CSortData& GetFileEntry(int n);
  // The highest overflow index in use, -1 while the overflow is empty.
  int overflowLast() const { return static_cast<int>(m_Overflow.size()) - 1; }

private:
  std::array<CSortData, kFixedCount> m_Fixed;
  std::deque<CSortData> m_Overflow;
};

// What the document reads from the application and asks of it.
class IDocHost {
public:
  virtual ~IDocHost() = default;
  virtual std::string curFolder() const = 0;
  virtual int activeTree() const = 0; // 1 PC folder tree, 2 recorder tree
  virtual int deviceKind() const = 0; // 16 DSS, 17 WAV while a recorder folder is selected
  virtual int selFolder() const = 0;  // the recorder folder code 10 to 13
  virtual CDssDeviceCtrl* device() = 0;
  virtual quenbar::win::WindowHandle mainWindow() = 0;
  virtual void ReportDeviceError(int source, int code) = 0;
  // The playback control lets go of its file (before the index chunk is written).
  virtual void closeCurrentFile() = 0;
  virtual bool closing() const = 0;
};

// The texts of the records: "2026/03/05 09:07" (empty for an unknown time), "1H02M05S".
std::string formatDateText(const SortTime& t);
void FormatDurationHms(std::uint32_t seconds, std::string& text);
// "%dkHz, %s" of the rate in kHz and the quality word (quality 255: by the channel count).
std::string formatQualityText(int kHz, int channels, int quality);

// What one pass over a WAV file gives the listing: the file is opened once, asked once for its
// status and read once for the chunks of the usual layout (again only for chunks beyond that).
struct WaveFileSummary {
  bool fileOpened = false; // a regular file that could be opened
  bool hasFileTime = false;
  SortTime fileTime;      // the creation time (else the modification time) in local time
  bool opened = false;    // a RIFF WAVE file
  bool hasFormat = false; // a "fmt " chunk of at least 16 bytes
  int kHz = 0;
  int channels = 0;
  std::uint32_t lengthMs = 0;
  bool hasDate = false; // a valid "cd  " chunk of at least 12 bytes with a valid date
  SortTime recDate;
  int quality = 255;
  bool hasIndex = false; // any "indx" chunk, even a damaged one
};
WaveFileSummary readWaveFileSummary(const std::filesystem::path& path);
// The same for the file name of the folder open as dirFd.
WaveFileSummary readWaveFileSummary(int dirFd, const char* name);

class CDictationDoc {
public:
  explicit CDictationDoc(IDocHost& host);

  // Refills the records from the folder the pattern names ("<folder>/*.wav"; on the recorder side
  // the summary of the selected folder). Returns the record count of a PC folder, 1 for a recorder
  // summary, 0 or -1 on errors (recorder errors are reported first).
  int LoadFolderFiles(const std::string& pattern);
  // 1-based index of the first of the current records with exactly this name, 0 when none.
  int FindFileEntry(std::string_view name);
  // Refreshes the record of the file at path (its own record, else a new one after the last) and
  // returns its 0-based index; -1 when the path is not in the current folder.
  int SetFileEntry(const std::filesystem::path& path);
  // Recording start text of the file name in dir, from what the one reading of the file for its
  // record found; fills date and quality from its "cd  " chunk; empty (outputs untouched) without a
  // usable one. A file with the chunk that lost its index chunk gets an empty one back.
  std::string ReadRecordingDate(const WaveFileSummary& file, const std::filesystem::path& dir, std::string_view name,
                                SortTime& recordingDate, int& quality);
  // Writes the 40 bytes of marks into the file's "indx" chunk (it must hold 40); true on success.
  bool WriteIndexChunk(const std::filesystem::path& path, const IndexMarks& marks);

  CSortDataTable& table() { return m_SortDataTable; }
  CSortData& GetFileEntry(int n) { return m_SortDataTable.GetFileEntry(n); }

  std::uint32_t m_nLastLength = 0; // ms of the file last read into a record
  int m_nRecordCount = 0;          // set by the list from LoadFolderFiles
  int m_nRecorderFileCount = -1;   // the recorder folder's count, -1 until one is listed
  int m_nLastIndex = -1;
  std::string m_strFolderTitle;
  std::string m_strDragFiles;
  std::string m_strExtension = ".wav";
  int m_bRecorderListShown = 0;
  int m_bPcListShown = 1;

private:
  void fillRecord(CSortData& record, const WaveFileSummary& file, const std::filesystem::path& dir,
                  std::string_view name);
  int loadRecorderSummary();

  IDocHost& m_host;
  CSortDataTable m_SortDataTable;
};

} // namespace quenbar::player
