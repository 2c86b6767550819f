// The file list's column, sort and column-move rules.
#include "player/core/list_rules.h"

#include <algorithm>
#include <cstdlib>

#include "player/res/player_string_ids.h"
#include "player/res/player_strings.h"

namespace quenbar::player {
namespace {

// Only ASCII A to Z are folded. Bytes of 0x80 and above pass through unchanged, so a name that
// begins with a UTF-8 letter such as é sorts after the ASCII names.
char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares the lowercased bytes as unsigned values and returns -1, 0 or 1. When one name is a
// prefix of the other, the shorter one comes first. "abc" sorts before "ABD" because c is less
// than d.
int compareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// std::string_view::compare compares chars as unsigned char. This function narrows its result to
// -1, 0 or 1, which matches the operator< that sortedOrder uses on the same keys.
int compareBytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// The search resumes after the inserted text, so a replacement is never scanned again. For
// example, "AM 12" becomes "AM 0".
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

} // namespace

// Each column title is compared against the five loaded strings. The last string that matches sets
// the kind. A title that matches none leaves that column's kind as it was.
void MapColumnKinds(const std::string (&titles)[kListColumns], int (&kinds)[kListColumns]) {
  for (int c = 0; c < kListColumns; ++c)
    for (int k = 0; k < kListColumns; ++k)
      if (titles[c] == playerStrings().load(IDS_COLUMN_FILE_NAME + static_cast<unsigned>(k))) kinds[c] = k;
}

// The count is capped at kListColumns. A count of 0 or less finds nothing and returns -1.
int ColumnOfKind(const int (&kinds)[kListColumns], int count, int k) {
  for (int c = 0; c < std::min(count, kListColumns); ++c)
    if (kinds[c] == k) return c;
  return -1;
}

// Any kind outside 1 to 4 reads the name, which is why an unknown kind sorts by name.
const std::string& fieldOfKind(const CSortData& record, int kind) {
  switch (kind) {
  case kKindRecDate: return record.m_strRecDate;
  case kKindTransDate: return record.m_strTransDate;
  case kKindLength: return record.m_strLength;
  case kKindQuality: return record.m_strQuality;
  default: return record.m_strName;
  }
}

std::string dateSortKey(std::string_view text, std::uint32_t language) {
  if (text.empty()) return {};
  std::string key(text);
  // A slash at index 2 marks a two-digit year, which gains a century from its first two
  // characters: "26/03/05" becomes "2026/03/05" and "85/03/05" becomes "1985/03/05".
  if (key.find('/') == 2 && key.rfind("0000/00/00", 0) != 0) key.insert(0, key.compare(0, 2, "80") < 0 ? "20" : "19");
  // With the AM/PM markers spelled in ASCII, bytewise order puts AM before PM.
  if ((language & 0xF) == 0) {
    replaceAll(key, "午前", "AM");
    replaceAll(key, "午後", "PM");
  }
  // The twelve o'clock hour becomes 0, so "AM 12:30" turns into "AM 0:30" and then, through the
  // padding below, "AM 00:30". That key sorts before "AM 09:00".
  replaceAll(key, "AM 12", "AM 0");
  replaceAll(key, "PM 12", "PM 0");
  // A one-digit hour gets its leading zero, so that 9 o'clock sorts before 10.
  const auto colon = key.find(':');
  // Only the first colon is examined. In "2026/03/05 9:07" the colon has '9' before it and a space
  // before that, so a 0 is inserted to give "09:07". "10:00" has two digits before its colon and
  // is left alone.
  if (colon != std::string::npos && colon >= 1 && isDigit(key[colon - 1]) && (colon < 2 || !isDigit(key[colon - 2])))
    key.insert(colon - 1, "0");
  return key;
}

// Every branch yields -1, 0 or 1. Negating for descending order leaves equal entries at 0.
int CompareFileEntries(const CSortData& a, const CSortData& b, int kind, bool descending, std::uint32_t language) {
  int r;
  switch (kind) {
  case kKindRecDate:
  case kKindTransDate:
    r = compareBytes(dateSortKey(fieldOfKind(a, kind), language), dateSortKey(fieldOfKind(b, kind), language));
    break;
  case kKindLength:
    // "10H00M00S" is longer than any shorter length's text, so the longer text is the longer time.
    r = a.m_strLength.size() != b.m_strLength.size() ? (a.m_strLength.size() < b.m_strLength.size() ? -1 : 1)
                                                     : compareBytes(a.m_strLength, b.m_strLength);
    break;
  case kKindQuality: r = compareBytes(a.m_strQuality, b.m_strQuality); break;
  default: r = compareNoCase(a.m_strName, b.m_strName); break;
  }
  return descending ? -r : r;
}

// The date and name kinds need derived keys, so they are built into `built`. Length and quality
// compare the record's own text, so `built` stays empty for them and the views point into the
// records.
std::vector<std::size_t> sortedOrder(const std::vector<const CSortData*>& rows, int kind, bool descending,
                                     std::uint32_t language) {
  // Each row's key once; the keys order as CompareFileEntries orders the records.
  std::vector<std::string> built;
  if (kind == kKindRecDate || kind == kKindTransDate) {
    built.reserve(rows.size());
    for (const CSortData* r : rows) built.push_back(dateSortKey(fieldOfKind(*r, kind), language));
  } else if (kind != kKindLength && kind != kKindQuality) {
    built.reserve(rows.size());
    for (const CSortData* r : rows) {
      std::string key = r->m_strName;
      for (char& c : key) c = lowerAscii(c);
      built.push_back(std::move(key));
    }
  }
  struct Keyed {
    std::string_view key;
    std::size_t at;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(rows.size());
  // `built` is complete before any view into it is taken, so no later growth can move the strings
  // under the views.
  for (std::size_t i = 0; i < rows.size(); ++i)
    keyed.push_back({built.empty() ? std::string_view(fieldOfKind(*rows[i], kind)) : std::string_view(built[i]), i});
  // A length's text with more hour digits is the longer time.
  const bool lengthFirst = kind == kKindLength;
  // For length, the text size is compared first: "9H59M59S" (8 bytes) sorts before "10H00M00S" (9
  // bytes). Equal sizes then compare bytewise, so "0H00M59S" comes before "0H01M00S".
  auto less = [lengthFirst](const Keyed& a, const Keyed& b) {
    if (lengthFirst && a.key.size() != b.key.size()) return a.key.size() < b.key.size();
    return a.key < b.key;
  };
  // Descending order swaps the operands rather than reversing the ascending result. stable_sort
  // therefore keeps rows with equal keys in their input order in both directions.
  if (descending)
    std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) { return less(b, a); });
  else
    std::stable_sort(keyed.begin(), keyed.end(), less);
  std::vector<std::size_t> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.at);
  return order;
}

// Only the order of the pointers changes. The records themselves are not touched.
void sortFileEntries(std::vector<const CSortData*>& rows, int kind, bool descending, std::uint32_t language) {
  const std::vector<std::size_t> order = sortedOrder(rows, kind, descending, language);
  std::vector<const CSortData*> sorted;
  sorted.reserve(rows.size());
  for (std::size_t at : order) sorted.push_back(rows[at]);
  rows = std::move(sorted);
}

// The column is compared with |m_nColumn|. A fresh state (column 0, ascending) turns descending on
// the first click on column 0. Clicking 2, 2, 2 from there gives ascending, descending, ascending.
void CSortInfo::click(int column) {
  m_bDescending = (column == std::abs(m_nColumn) && m_bDescending == 0) ? 1 : 0;
  m_nColumn = column;
}

// Column i covers x from its left edge up to, but not including, its right edge. With widths {100,
// 50, 50}: x 99 gives 0, x 100 gives 1, and x 200 gives 3, the count.
int dropIndexFromX(const int* widths, int count, int x) {
  if (x <= 0) return 0;
  int right = 0;
  for (int i = 0; i < count; ++i) {
    right += widths[i];
    if (x < right) return i;
  }
  return count;
}

// Dropping a column before itself, or before the column to its right, leaves the order as it was.
bool isColumnMove(int from, int to) {
  return to != from && to != from + 1;
}

// `to` may equal count, which means after the last column. Moving right, the target place is to -
// 1, because taking the column out shifts the later ones left. From 0 to 5 gives place 4, so
// "abcde" becomes "bcdea".
int moveColumn(ColumnLayout& layout, int from, int to, int sortColumn) {
  const int count = std::clamp(layout.count, 0, kListColumns);
  if (from < 0 || from >= count || to < 0 || to > count || !isColumnMove(from, to)) return sortColumn;
  const int place = to > from ? to - 1 : to;
  // The same rotation is applied to all three arrays, so each column keeps its own title, kind and
  // width together.
  auto move = [&](auto& array) {
    auto value = std::move(array[from]);
    if (place > from)
      for (int i = from; i < place; ++i) array[i] = std::move(array[i + 1]);
    else
      for (int i = from; i > place; --i) array[i] = std::move(array[i - 1]);
    array[place] = std::move(value);
  };
  move(layout.titles);
  move(layout.kinds);
  move(layout.widths);
  // The sort column follows the moved column. Columns between the two places shift by one. Moving
  // 3 to before 1 (place 1) turns a sort column of 1 into 2.
  if (sortColumn == from) return place;
  if (place > from && sortColumn > from && sortColumn <= place) return sortColumn - 1;
  if (place < from && sortColumn >= place && sortColumn < from) return sortColumn + 1;
  return sortColumn;
}

// The result is 0 unless the list is in recorder mode and the tree is 2. A folder code outside 10
// to 13 also gives 0.
int rowImageFor(bool recorderMode, int activeTree, int deviceKind, int folderCode) {
  if (!recorderMode || activeTree != 2) return 0;
  switch (folderCode) {
  case 10: return 1;
  case 11: return 2;
  case 12: return deviceKind == RECORDER_KIND_DSS ? 4 : 3;
  case 13: return 4;
  default: return 0;
  }
}

// Any current row below 1 gives 0, as does an empty list. A row of 7 in a list of 3 becomes 2.
int clampCurrentRow(int current, int count) {
  if (count <= 0 || current < 1) return 0;
  return std::min(current, count - 1);
}

// The kinds keep their defaults, so the second column shows kind 1, the record's recording-date
// text. The PC layout's titles and kinds play no part, and only its first two widths are used.
ColumnLayout recorderSummaryColumns(const ColumnLayout& pc, const std::string& folderTitle,
                                    const std::string& countTitle) {
  ColumnLayout summary;
  summary.count = 2;
  summary.titles[0] = folderTitle;
  summary.titles[1] = countTitle;
  summary.widths[0] = pc.widths[0];
  summary.widths[1] = pc.widths[1];
  return summary; // kinds 0 to 4 in order: the name and the record's count text
}

// Only the first two widths are replaced. This carries back any width change made in the summary,
// while the other widths and the count stay as saved.
ColumnLayout restorePcColumns(const ColumnLayout& saved, int summaryWidth0, int summaryWidth1) {
  ColumnLayout pc = saved;
  pc.widths[0] = summaryWidth0;
  pc.widths[1] = summaryWidth1;
  return pc;
}

bool sameFileName(std::string_view a, std::string_view b) {
  return a == b;
}

std::string listCaption(const std::string& folderTitle, bool recorderSummary, std::string_view currentFile,
                        const std::string& currentRowName) {
  // An empty row name never equals a non-empty current file, so a missing row keeps the folder
  // title alone.
  if (recorderSummary || currentFile.empty() || !sameFileName(currentRowName, currentFile)) return folderTitle;
  return folderTitle.empty() ? currentRowName : folderTitle + "\\" + currentRowName;
}

// In the summary, the recorder's file count is passed through as it is, -1 included. Any negative
// PC count is reported as -1.
int statusItemCount(bool recorderSummary, int recordCount, int recorderFileCount) {
  if (recorderSummary) return recorderFileCount;
  return recordCount < 0 ? -1 : recordCount;
}

} // namespace quenbar::player
