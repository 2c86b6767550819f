// The file list's rules: date keys and the sort of every column, the sort toggle, column kinds and
// the column move.
#include "player/core/list_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "player/res/player_strings.h"

namespace quenbar::player {
namespace {

// `records` is sized before any address is taken and never grows afterwards, so the pointers in
// `rows` stay valid. Only the recording-date text is filled in.
std::vector<std::string> sortedDates(std::vector<std::string> texts, std::uint32_t language, bool descending = false) {
  std::vector<CSortData> records(texts.size());
  std::vector<const CSortData*> rows;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    records[i].m_strRecDate = texts[i];
    rows.push_back(&records[i]);
  }
  sortFileEntries(rows, kKindRecDate, descending, language);
  std::vector<std::string> out;
  for (auto* r : rows) out.push_back(r->m_strRecDate);
  return out;
}

// The five rows are checked together. Two-digit years 99, 00 and 79 become 1999, 2000 and 2079,
// which places them before 2080. 午前 12:30 becomes "AM 00:30", ahead of 1:00. A 9 o'clock hour is
// padded to 09, so it sorts before 10.
TEST(DateSortKey, OrdersTimesOfTheDay) {
  // Each row: texts in their expected order.
  const std::vector<std::vector<std::string>> cases = {
      {"", "2026/03/05 09:07", "2026/03/05 10:00", "2026/03/05 23:59"},
      {"2026/03/05 午前 12:30", "2026/03/05 午前 1:00", "2026/03/05 午前 9:59", "2026/03/05 午前 11:00",
       "2026/03/05 午後 12:10", "2026/03/05 午後 1:00"},
      {"2026/03/05 AM 12:30", "2026/03/05 AM 9:00", "2026/03/05 PM 12:00", "2026/03/05 PM 9:00"},
      {"", "99/12/31 23:00", "00/01/01 00:00", "79/06/01 12:00", "2080/01/01 00:00"},
      {"2026/03/05 9:07", "2026/03/05 10:00", "2026/03/05 20:00", "2026/03/05 21:00"},
  };
  for (const auto& want : cases) {
    // The input is the expected order reversed. Sorting it ascending must give the expected order
    // back.
    std::vector<std::string> shuffled(want.rbegin(), want.rend());
    EXPECT_EQ(sortedDates(shuffled, 0), want);
    // Sorting the expected order descending must give its exact reverse, since no two texts in a
    // row share a key.
    std::vector<std::string> down(want.rbegin(), want.rend());
    EXPECT_EQ(sortedDates(want, 0, true), down);
  }
}

TEST(DateSortKey, EmptySortsFirstBesideTwoDigitYearsAndKeysDependOnTheTextAlone) {
  EXPECT_EQ(dateSortKey("", 0), "");
  EXPECT_LT(dateSortKey("", 0), dateSortKey("79/01/01 0:00", 0));
  // The year and the hour are both widened in a single key.
  EXPECT_EQ(dateSortKey("26/03/05 9:07", 0), "2026/03/05 09:07");
  EXPECT_EQ(dateSortKey("85/03/05 10:07", 0), "1985/03/05 10:07");
  // With another language, 午前/午後 stay as they are.
  EXPECT_EQ(dateSortKey("2026/03/05 午前 9:07", 1), "2026/03/05 午前 09:07");
}

TEST(CompareFileEntries, EachColumnKind) {
  CSortData a, b;
  a.m_strName = "abc.wav";
  b.m_strName = "ABD.wav";
  // Lowercased, "abc" is less than "abd", so a sorts first whatever the case.
  EXPECT_LT(CompareFileEntries(a, b, kKindName, false, 0), 0);
  EXPECT_GT(CompareFileEntries(a, b, kKindName, true, 0), 0);
  a.m_strTransDate = "";
  b.m_strTransDate = "2001/01/01 00:00";
  EXPECT_LT(CompareFileEntries(a, b, kKindTransDate, false, 0), 0);
  a.m_strLength = "9H59M59S";
  b.m_strLength = "10H00M00S";
  EXPECT_LT(CompareFileEntries(a, b, kKindLength, false, 0), 0);
  a.m_strLength = "0H01M00S";
  b.m_strLength = "0H00M59S";
  EXPECT_GT(CompareFileEntries(a, b, kKindLength, false, 0), 0);
  a.m_strQuality = "8kHz, Mono";
  b.m_strQuality = "8kHz, 標準";
  // The ASCII 'M' is below every byte of a multi-byte UTF-8 character, so "Mono" sorts first.
  EXPECT_LT(CompareFileEntries(a, b, kKindQuality, false, 0), 0);
  // An entry compared with itself gives 0 in descending order too, since negating 0 gives 0.
  EXPECT_EQ(CompareFileEntries(a, a, kKindQuality, true, 0), 0);
}

// A listing whose keys tie: names equal but for case, a name beyond ASCII, equal recording dates
// (one of them with a two-digit year), empty dates, lengths of one and two hour digits, equal
// qualities. Each row: name, recording date, transfer date, length, quality.
const std::vector<std::array<std::string, 5>> kTiedListing = {
    {"b.wav", "2026/03/05 09:07", "2026/03/05 09:07", "0H01M10S", "8kHz, 標準"},
    {"A.wav", "", "", "0H00M00S", ""},
    {"a.wav", "2026/03/05 09:07", "2026/03/06 10:00", "10H00M00S", "8kHz, 高音質"},
    {"\xc3\xa9.wav", "2025/12/31 23:59", "2025/12/31 23:59", "9H59M59S", "8kHz, 標準"},
    {"_x.wav", "26/03/05 9:07", "2026/03/05 午前 9:07", "0H00M05S", "8kHz, Mono"},
    {"B.WAV", "", "2026/01/01 00:00", "0H01M10S", "8kHz, 長時間"},
};

// Builds one record per row of kTiedListing, with its fields in the order name, recording date,
// transfer date, length, quality.
std::vector<CSortData> tiedRecords() {
  std::vector<CSortData> records;
  for (const auto& r : kTiedListing) {
    CSortData d;
    d.m_strName = r[0];
    d.m_strRecDate = r[1];
    d.m_strTransDate = r[2];
    d.m_strLength = r[3];
    d.m_strQuality = r[4];
    records.push_back(d);
  }
  return records;
}

std::vector<std::string> namesOf(const std::vector<const CSortData*>& rows) {
  std::vector<std::string> names;
  for (const CSortData* r : rows) names.push_back(r->m_strName);
  return names;
}

// Every column's order, both ways; equal keys keep the order they were in, also descending.
TEST(SortFileEntries, EachColumnBothWaysWithTiesInTheirFormerOrder) {
  // The pointers in `listing` point into `records`, which is const and never resized, so they
  // remain valid for the whole test.
  const std::vector<CSortData> records = tiedRecords();
  std::vector<const CSortData*> listing;
  for (const CSortData& r : records) listing.push_back(&r);
  const std::string e = "\xc3\xa9.wav";
  struct Case {
    int kind;
    bool descending;
    std::vector<std::string> names;
  };
  // Ties by name: A.wav and a.wav, and b.wav and B.WAV, keep the listing order in both directions.
  // '_' is below 'a', so _x.wav comes first. On recording date, "26/03/05 9:07" keys equal to
  // "2026/03/05 09:07", which leaves b, a and _x tied in listing order. On transfer date, "AM
  // 09:07" follows "09:07" because '0' is below 'A'. On length, only a.wav has two hour digits.
  const std::vector<Case> cases = {
      {kKindName, false, {"_x.wav", "A.wav", "a.wav", "b.wav", "B.WAV", e}},
      {kKindName, true, {e, "b.wav", "B.WAV", "A.wav", "a.wav", "_x.wav"}},
      {kKindRecDate, false, {"A.wav", "B.WAV", e, "b.wav", "a.wav", "_x.wav"}},
      {kKindRecDate, true, {"b.wav", "a.wav", "_x.wav", e, "A.wav", "B.WAV"}},
      {kKindTransDate, false, {"A.wav", e, "B.WAV", "b.wav", "_x.wav", "a.wav"}},
      {kKindTransDate, true, {"a.wav", "_x.wav", "b.wav", "B.WAV", e, "A.wav"}},
      {kKindLength, false, {"A.wav", "_x.wav", "b.wav", "B.WAV", e, "a.wav"}},
      {kKindLength, true, {"a.wav", e, "b.wav", "B.WAV", "_x.wav", "A.wav"}},
      {kKindQuality, false, {"A.wav", "_x.wav", "b.wav", e, "B.WAV", "a.wav"}},
      {kKindQuality, true, {"a.wav", "B.WAV", "b.wav", e, "_x.wav", "A.wav"}},
      {7, false, {"_x.wav", "A.wav", "a.wav", "b.wav", "B.WAV", e}}, // an unknown kind sorts by name
  };
  for (const Case& c : cases) {
    std::vector<const CSortData*> rows = listing;
    sortFileEntries(rows, c.kind, c.descending, 0);
    EXPECT_EQ(namesOf(rows), c.names) << "kind " << c.kind << (c.descending ? " descending" : "");
    // The same order as comparing the records pair by pair, from any order they were in.
    for (int start = 0; start < 2; ++start) {
      std::vector<const CSortData*> from = listing;
      if (start == 1) std::reverse(from.begin(), from.end());
      std::vector<const CSortData*> byPairs = from;
      std::stable_sort(byPairs.begin(), byPairs.end(), [&](const CSortData* a, const CSortData* b) {
        return CompareFileEntries(*a, *b, c.kind, c.descending, 0) < 0;
      });
      sortFileEntries(from, c.kind, c.descending, 0);
      EXPECT_EQ(namesOf(from), namesOf(byPairs)) << "kind " << c.kind << " start " << start;
    }
  }
}

TEST(CSortInfo, ClicksToggleOnTheSameColumnOnly) {
  CSortInfo s;
  // Each pair is the column clicked and the expected descending flag. The state starts on column
  // 0, so the first click on 2 sorts ascending. Only repeated clicks on the same column toggle the
  // flag.
  const std::vector<std::pair<int, int>> clicks = {{2, 0}, {2, 1}, {2, 0}, {0, 0}, {0, 1}, {3, 0}};
  for (auto [column, descending] : clicks) {
    s.click(column);
    EXPECT_EQ(s.m_nColumn, column);
    EXPECT_EQ(s.m_bDescending, descending) << column;
  }
  // A default CSortInfo already holds column 0 ascending, so one click on 0 makes it descending.
  CSortInfo start; // a saved sort on column 0 comes up descending
  start.click(0);
  EXPECT_EQ(start.m_bDescending, 1);
}

TEST(ColumnKinds, FromTitlesAndLookup) {
  std::string titles[kListColumns];
  // Column i gets string 61516 - i, so its kind becomes 4 - i.
  for (int i = 0; i < kListColumns; ++i) titles[i] = std::string(playerStrings().load(61516 - i));
  // This title matches none of the strings, so column 2 keeps its initial kind 2.
  titles[2] = "something else";
  int kinds[kListColumns] = {0, 1, 2, 3, 4};
  MapColumnKinds(titles, kinds);
  EXPECT_EQ((std::vector<int>(kinds, kinds + 5)), (std::vector<int>{4, 3, 2, 1, 0}));
  EXPECT_EQ(ColumnOfKind(kinds, 5, kKindName), 4);
  // With a count of 4, column 4, the only name column, is not searched, so the result is -1.
  EXPECT_EQ(ColumnOfKind(kinds, 4, kKindName), -1);
}

// The titles are 'a' to 'e', the widths 100 + i and the kinds the defaults 0 to 4. After any move,
// each column's width and kind must still match its title's letter.
TEST(MoveColumn, PermutesTitlesKindsWidthsAndFollowsTheSortColumn) {
  auto layout = [] {
    ColumnLayout l;
    for (int i = 0; i < kListColumns; ++i) {
      l.titles[i] = std::string(1, static_cast<char>('a' + i));
      l.widths[i] = 100 + i;
    }
    return l;
  };
  auto titles = [](const ColumnLayout& l) {
    std::string s;
    for (const auto& t : l.titles) s += t;
    return s;
  };
  struct Case {
    int from, to, sort;
    const char* titles;
    int newSort;
  };
  // Moving 3 to before 1 gives "adbce". Sort column 3 follows to 1, column 1 shifts to 2, and
  // column 0 is unaffected. Moving 1 to before 4 lands at place 3, giving "acdbe", and column 2
  // shifts to 1.
  for (const Case& c : std::vector<Case>{{3, 1, 0, "adbce", 0}, // the sort stays on column 0
                                         {3, 1, 3, "adbce", 1},
                                         {3, 1, 1, "adbce", 2},
                                         {0, 5, 4, "bcdea", 3},
                                         {1, 4, 2, "acdbe", 1},
                                         {1, 2, 1, "abcde", 1}, // onto the next column's left edge: no move
                                         {1, 1, 1, "abcde", 1}}) {
    ColumnLayout l = layout();
    EXPECT_EQ(moveColumn(l, c.from, c.to, c.sort), c.newSort) << c.from << "->" << c.to;
    EXPECT_EQ(titles(l), c.titles) << c.from << "->" << c.to;
    for (int i = 0; i < kListColumns; ++i) EXPECT_EQ(l.widths[i], 100 + (l.titles[i][0] - 'a'));
    for (int i = 0; i < kListColumns; ++i) EXPECT_EQ(l.kinds[i], l.titles[i][0] - 'a');
  }
  // Each exact column edge belongs to the column on its right, and 200, the total width, gives the
  // count.
  const int widths[] = {100, 50, 50};
  EXPECT_EQ(dropIndexFromX(widths, 3, -5), 0);
  EXPECT_EQ(dropIndexFromX(widths, 3, 99), 0);
  EXPECT_EQ(dropIndexFromX(widths, 3, 100), 1);
  EXPECT_EQ(dropIndexFromX(widths, 3, 199), 2);
  EXPECT_EQ(dropIndexFromX(widths, 3, 200), 3);
}

TEST(RowRules, ImagesAndCurrentRow) {
  EXPECT_EQ(rowImageFor(false, 2, RECORDER_KIND_WAV, 10), 0);
  EXPECT_EQ(rowImageFor(true, 1, RECORDER_KIND_WAV, 10), 0);
  EXPECT_EQ(rowImageFor(true, 2, RECORDER_KIND_WAV, 12), 3);
  // Folder code 12 gives 4 for the DSS family and 3 otherwise. Code 13 gives 4 for both.
  EXPECT_EQ(rowImageFor(true, 2, RECORDER_KIND_DSS, 12), 4);
  EXPECT_EQ(rowImageFor(true, 2, RECORDER_KIND_DSS, 13), 4);
  EXPECT_EQ(rowImageFor(true, 2, RECORDER_KIND_WAV, 11), 2);
  EXPECT_EQ(clampCurrentRow(7, 3), 2);
  EXPECT_EQ(clampCurrentRow(-1, 3), 0);
  // An empty list always gives row 0.
  EXPECT_EQ(clampCurrentRow(2, 0), 0);
}

// The PC kinds are permuted, and the count is 4, to show that the summary ignores both. It takes
// its widths from PC positions 0 and 1 whatever kinds those columns hold.
TEST(RecorderSummaryColumns, ShowNameAndCountAndGiveThePcColumnsBack) {
  ColumnLayout pc;
  const std::string titles[kListColumns] = {"length", "name", "start", "quality", "transfer"};
  const int kinds[kListColumns] = {kKindLength, kKindName, kKindRecDate, kKindQuality, kKindTransDate};
  for (int i = 0; i < kListColumns; ++i) {
    pc.titles[i] = titles[i];
    pc.kinds[i] = kinds[i];
    pc.widths[i] = 50 + i;
  }
  pc.count = 4;
  const ColumnLayout summary = recorderSummaryColumns(pc, "folders", "files");
  EXPECT_EQ(summary.count, 2);
  EXPECT_EQ(summary.titles[0], "folders");
  EXPECT_EQ(summary.titles[1], "files");
  // The summary record keeps the folder in its name and the count in its recording-start text.
  CSortData record;
  record.m_strName = "A";
  record.m_strRecDate = "  3x";
  EXPECT_EQ(fieldOfKind(record, summary.kinds[0]), "A");
  EXPECT_EQ(fieldOfKind(record, summary.kinds[1]), "  3x");
  EXPECT_EQ(summary.widths[0], 50);
  EXPECT_EQ(summary.widths[1], 51);

  // The count of 4 and every title and kind come back as saved. Only widths 0 and 1 take the
  // summary's values, and width 2 stays 52.
  const ColumnLayout back = restorePcColumns(pc, 70, 71);
  EXPECT_EQ(back.count, 4);
  for (int i = 0; i < kListColumns; ++i) {
    EXPECT_EQ(back.titles[i], titles[i]);
    EXPECT_EQ(back.kinds[i], kinds[i]);
  }
  EXPECT_EQ(back.widths[0], 70);
  EXPECT_EQ(back.widths[1], 71);
  EXPECT_EQ(back.widths[2], 52);
}

TEST(ListCaption, NamesTheCurrentFileOnlyWhileItsRowIsListed) {
  struct Case {
    const char* folder;
    bool summary;
    const char* current;
    const char* row;
    const char* caption;
  };
  // The folder title gains "\" and the row name only when the current file's exact name is the
  // name at the current index and the list is not the recorder summary. With an empty folder
  // title, the row name stands alone.
  const Case cases[] = {
      {"A", false, "a.wav", "a.wav", "A\\a.wav"},
      {"A", false, "a.wav", "A.WAV", "A"}, // a name in another case is another file
      {"", false, "a.wav", "a.wav", "a.wav"},
      {"A", false, "a.wav", "b.wav", "A"},              // the current index holds another file
      {"A", false, "a.wav", "", "A"},                   // no row there
      {"A", false, "", "a.wav", "A"},                   // no current file
      {"KQ-70\\A", true, "a.wav", "a.wav", "KQ-70\\A"}, // a summary row is no file
  };
  for (const Case& c : cases)
    EXPECT_EQ(listCaption(c.folder, c.summary, c.current, c.row), c.caption) << c.current << " / " << c.row;
}

} // namespace
} // namespace quenbar::player
