// The file list's decisions without windows: which record field each column shows, the sort order
// of the records (with the date key built from each text alone), the sort toggle, the column move
// permutation and the row images.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "player/core/dictation_doc.h"

namespace quenbar::player {

inline constexpr int kListColumns = 5;
// Column kinds: the record field a column shows.
enum ColumnKind { kKindName = 0, kKindRecDate = 1, kKindTransDate = 2, kKindLength = 3, kKindQuality = 4 };

// The kind of each column from its title (strings 61512 to 61516); a title matching none keeps
// the kind it had.
void MapColumnKinds(const std::string (&titles)[kListColumns], int (&kinds)[kListColumns]);
// The first of the first `count` columns of kind k, -1 when none.
int ColumnOfKind(const int (&kinds)[kListColumns], int count, int k);
// The record's text of a kind.
const std::string& fieldOfKind(const CSortData& record, int kind);

// A key that orders date texts as times: four-digit years (a two-digit year below 80 is 20xx,
// else 19xx), 午前/午後 read as AM/PM when language & 0xF is 0, the twelve o'clock hour before one
// o'clock, one-digit hours widened. An empty text gives the empty key, which sorts first.
std::string dateSortKey(std::string_view text, std::uint32_t language);

// Negative, 0 or positive as a sorts before, with or after b on a column of this kind.
int CompareFileEntries(const CSortData& a, const CSortData& b, int kind, bool descending, std::uint32_t language);
// The order of the records on a column of this kind, as places in rows, first to last: as
// CompareFileEntries orders them, rows of equal keys in the order they have in rows (also
// descending). Each record's key is built once.
std::vector<std::size_t> sortedOrder(const std::vector<const CSortData*>& rows, int kind, bool descending,
                                     std::uint32_t language);
// Sorts the records in that order.
void sortFileEntries(std::vector<const CSortData*>& rows, int kind, bool descending, std::uint32_t language);

// The sort state: a click on the sorted column turns ascending into descending, anything else
// sorts ascending.
struct CSortInfo {
  int m_nColumn = 0;
  int m_bDescending = 0;
  void click(int column);
};

// The columns as the list holds them: titles, kinds and widths in list order.
struct ColumnLayout {
  std::string titles[kListColumns];
  int kinds[kListColumns] = {0, 1, 2, 3, 4};
  int widths[kListColumns] = {130, 110, 110, 85, 85};
  int count = kListColumns;
};

// The place before which a header drag at x drops, from the column widths: 0 for x <= 0, the
// column count beyond the last.
int dropIndexFromX(const int* widths, int count, int x);
// A header drag from `from` to the place before `to` moves a column unless to is from or from + 1.
bool isColumnMove(int from, int to);
// Moves column `from` to the place before `to` (titles, kinds, widths), and returns the sort
// column's new index.
int moveColumn(ColumnLayout& layout, int from, int to, int sortColumn);

// The rows' image: 0 on the PC side; for a recorder folder by its code (10 to 13 give 1 to 4; the
// DSS family's 12 and 13 both give 4).
int rowImageFor(bool recorderMode, int activeTree, int deviceKind, int folderCode);

// The row that becomes current after a reload: the current row cut to the last, 0 below 1.
int clampCurrentRow(int current, int count);

// The two summary columns of a recorder folder: the folder (kind 0) and its file count (kind 1),
// as wide as the PC list's first two columns.
ColumnLayout recorderSummaryColumns(const ColumnLayout& pc, const std::string& folderTitle,
                                    const std::string& countTitle);
// The PC columns again after the summary: the saved layout, with the summary columns' current
// widths as the widths of its first two columns.
ColumnLayout restorePcColumns(const ColumnLayout& saved, int summaryWidth0, int summaryWidth1);

// Whether two file names are the same file to the list: their bytes, exactly ("Memo.wav" and
// "MEMO.wav" are two files).
bool sameFileName(std::string_view a, std::string_view b);

// The document title: the folder title and, while the list holds the current file's row, that
// row's name, joined by "\" as every title of the trees is. `currentRowName` is the name of the row
// at the current index. Which rows are selected plays no part: the title changes only with the
// folder or the current file. A recorder folder's summary row is no file.
std::string listCaption(const std::string& folderTitle, bool recorderSummary, std::string_view currentFile,
                        const std::string& currentRowName);

// The number the status bar counts: the rows of a PC folder; in the recorder summary the
// folder's file count, -1 (no text) while that is unknown.
int statusItemCount(bool recorderSummary, int recordCount, int recorderFileCount);

} // namespace quenbar::player
