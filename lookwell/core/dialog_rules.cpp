// The dialogs' rules: the settings list and its check rule, OK, the version and release texts,
// the confirmation time and the icon button's geometry.
#include "lookwell/core/dialog_rules.h"

#include <algorithm>
#include <cstdio>

#include "lookwell/core/app_rows.h"
#include "lookwell/core/detector_strings.h"
#include "platform/keys/key.h"

namespace quenbar::lookwell {
namespace {

// Reads a string value under the local-machine hive and passes capacity on to readString. Any
// failure to open or read gives an empty string, so callers cannot tell a missing value from an
// empty one.
std::string machineString(std::string_view path, std::string_view name, std::size_t capacity) {
  keys::Key key;
  std::string value;
  if (keys::openKey(keys::Hive::LocalMachine, path, keys::Access::Read, key) != keys::kErrorSuccess) return {};
  if (key.readString(name, value, capacity) != keys::kErrorSuccess) return {};
  return value;
}

// Title for an edition whose install key holds a Version value, shaped by VersionRuleTitle.
std::string versionTitle(unsigned titleId, const char* installKey) {
  return VersionRuleTitle(DetectorString(titleId), machineString(installKey, "Version", 260),
                          DetectorString(IDS_VERSION_LINE));
}

} // namespace

// Snapshot of the autorun values that the settings dialog edits. ApplyCheckRule changes these
// copies, and only ApplySettingsOk writes them back to app.
SettingsCopies CopiesOf(const AppFields& app) {
  SettingsCopies c;
  c.pendrelC = app.m_nAutoRunPH5;
  c.pendrelD = app.m_nAutoRunPH35;
  c.pendrelA = app.m_nAutoRunPH5100;
  c.pendrelB = app.m_nAutoRunPH440;
  c.player = app.m_nAutoRunPlayer;
  c.album = app.m_nAutoRunAlbum;
  c.singleEdition = app.m_nAutoRunSingleEdition;
  c.duoDictation = app.m_nDuoDictation;
  c.duoTranscription = app.m_nDuoTranscription;
  return c;
}

// Rows come in a fixed order: Duo dictation, Duo transcription, one single-edition row, player,
// album. Each appears only when its product bit is set and its path is non-empty. The check marks
// are filled in last from the values in app.
std::vector<SettingsRow> BuildSettingsRows(AppFields& app, SettingsCopies& copies) {
  std::vector<SettingsRow> rows;
  const std::uint32_t bits = app.m_nInstalledApps;
  if (bits & INSTALLED_PENDREL_DUO) {
    if (!app.m_strPathDuoDictation.empty())
      rows.push_back({SettingsRowKind::kDuoDictation, DetectorString(IDS_LIST_DUO_DICTATION),
                      "GL-5100/4100," + DetectorString(IDS_MODELS_DUO), app.m_strPathDuoDictation, IDI_DICTATION_MODULE,
                      false});
    if (!app.m_strPathDuoTranscription.empty())
      rows.push_back({SettingsRowKind::kDuoTranscription, DetectorString(IDS_LIST_DUO_TRANSCRIPTION),
                      DetectorString(IDS_MODELS_DUO), app.m_strPathDuoTranscription, IDI_TRANSCRIPTION_MODULE, false});
  }
  struct Edition {
    std::uint32_t bit;
    unsigned title, models;
    const char* versionKey;
    const std::string* path;
    int switchValue;
  };
  // Tried in the order B, D, A, C. Each switchValue is the copy's value at the time of this call.
  const Edition editions[] = {
      {INSTALLED_PENDREL_B, IDS_LIST_PENDREL_B, IDS_MODELS_PENDREL_B,
       "SOFTWARE\\QUENBAR\\PendrelB\\Dictation Module\\Install", &app.m_strPathPendrelB, copies.pendrelB},
      {INSTALLED_PENDREL_D, IDS_LIST_PENDREL_D, IDS_MODELS_PENDREL_D,
       "SOFTWARE\\QUENBAR\\PendrelD\\Dictation Module\\Install", &app.m_strPathPendrelD, copies.pendrelD},
      {INSTALLED_PENDREL_A, IDS_LIST_PENDREL_A, IDS_MODELS_PENDREL_A, nullptr, &app.m_strPathPendrelA, copies.pendrelA},
      {INSTALLED_PENDREL_C, IDS_LIST_PENDREL_C, IDS_MODELS_PENDREL_C, nullptr, &app.m_strPathPendrelC, copies.pendrelC},
  };
  for (const Edition& e : editions) {
    if (!(bits & e.bit)) continue;
    // This is set before the path test, so the copy follows the first installed edition even when
    // that edition gets no row.
    copies.singleEdition = e.switchValue;
    std::string title = e.versionKey ? versionTitle(e.title, e.versionKey) : DetectorString(e.title);
    if (!e.path->empty()) {
      rows.push_back(
          {SettingsRowKind::kSingleEdition, title, DetectorString(e.models), *e.path, IDI_DICTATION_MODULE, false});
      // Keeps app's single-edition value equal to this edition's own value, which the check loop
      // below reads.
      app.m_nAutoRunSingleEdition = copies.singleEdition;
    }
    // Only the first installed edition is considered; a later one is never tried, even when the
    // first had no path.
    break;
  }
  if ((bits & kInstalledAnyPlayer) && !app.m_strPathPlayer.empty())
    rows.push_back({SettingsRowKind::kPlayer, DetectorString(IDS_LIST_PLAYER), DetectorString(IDS_MODELS_PLAYER),
                    app.m_strPathPlayer, IDI_PLAYER, false});
  if ((bits & INSTALLED_CORVALLE) && !app.m_strPathAlbum.empty())
    rows.push_back({SettingsRowKind::kAlbum, DetectorString(IDS_LIST_ALBUM), DetectorString(IDS_MODELS_ALBUM),
                    app.m_strPathAlbum, IDI_ALBUM, false});
  for (SettingsRow& row : rows) {
    switch (row.kind) {
    case SettingsRowKind::kDuoDictation: row.checked = app.m_nDuoDictation != 0; break;
    case SettingsRowKind::kDuoTranscription: row.checked = app.m_nDuoTranscription != 0; break;
    case SettingsRowKind::kSingleEdition: row.checked = app.m_nAutoRunSingleEdition != 0; break;
    case SettingsRowKind::kPlayer: row.checked = app.m_nAutoRunPlayer != 0; break;
    case SettingsRowKind::kAlbum: row.checked = app.m_nAutoRunAlbum != 0; break;
    }
  }
  return rows;
}

// Only rows whose state differs from remembered update copies. Checking any of the three dictation
// kinds unchecks the other two, while player and album stand alone. A row unchecked this way by an
// earlier row then matches remembered and is skipped, so the earlier row wins. Example: remembered
// {DuoDictation on, SingleEdition off} and current {on, on}: only SingleEdition changed, so
// singleEdition becomes 1, duoDictation becomes 0, and the result is {off, on}.
std::vector<bool> ApplyCheckRule(const std::vector<SettingsRowKind>& kinds, std::vector<bool>& remembered,
                                 const std::vector<bool>& current, SettingsCopies& copies) {
  std::vector<bool> states = current;
  // Short vectors are padded with unchecked states so there is one entry per row.
  states.resize(kinds.size(), false);
  remembered.resize(kinds.size(), false);
  auto uncheck = [&](SettingsRowKind kind) {
    for (std::size_t j = 0; j < kinds.size(); ++j)
      if (kinds[j] == kind) states[j] = false;
  };
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (states[i] == remembered[i]) continue;
    const int checked = states[i] ? 1 : 0;
    switch (kinds[i]) {
    case SettingsRowKind::kDuoDictation:
      copies.duoDictation = checked;
      if (checked) {
        copies.duoTranscription = copies.singleEdition = 0;
        uncheck(SettingsRowKind::kDuoTranscription);
        uncheck(SettingsRowKind::kSingleEdition);
      }
      break;
    case SettingsRowKind::kDuoTranscription:
      copies.duoTranscription = checked;
      if (checked) {
        copies.duoDictation = copies.singleEdition = 0;
        uncheck(SettingsRowKind::kDuoDictation);
        uncheck(SettingsRowKind::kSingleEdition);
      }
      break;
    case SettingsRowKind::kSingleEdition:
      copies.singleEdition = checked;
      if (checked) {
        copies.duoDictation = copies.duoTranscription = 0;
        uncheck(SettingsRowKind::kDuoDictation);
        uncheck(SettingsRowKind::kDuoTranscription);
      }
      break;
    case SettingsRowKind::kPlayer: copies.player = checked; break;
    case SettingsRowKind::kAlbum: copies.album = checked; break;
    }
  }
  // Stored so that the next call sees only the changes made after this one.
  remembered = states;
  return states;
}

// Writes the copies back to app and saves each installed family's settings. The single-edition
// value goes only to the first installed edition in the order B, D, A, C, the same order
// BuildSettingsRows uses.
void ApplySettingsOk(AppFields& app, const SettingsCopies& copies) {
  app.m_nAutoRunSingleEdition = copies.singleEdition;
  app.m_nDuoDictation = copies.duoDictation;
  app.m_nDuoTranscription = copies.duoTranscription;
  const std::uint32_t bits = app.m_nInstalledApps;
  if (bits & INSTALLED_PENDREL_DUO) {
    // PH6100 and the new-models value are both 1 when either Duo module is checked, and both 0
    // otherwise.
    app.m_nAutoRunPH6100 = app.m_bDuoNewModels = (copies.duoDictation || copies.duoTranscription) ? 1 : 0;
    ModelSettingsWriterPH6100(app);
  }
  if (bits & INSTALLED_PENDREL_B) {
    app.m_nAutoRunPH440 = copies.singleEdition;
    ModelSettingsWriterPH440(app);
  } else if (bits & INSTALLED_PENDREL_D) {
    app.m_nAutoRunPH35 = copies.singleEdition;
    ModelSettingsWriterPH35(app);
  } else if (bits & INSTALLED_PENDREL_A) {
    app.m_nAutoRunPH5100 = copies.singleEdition;
    ModelSettingsWriterPH5100(app);
  } else if (bits & INSTALLED_PENDREL_C) {
    app.m_nAutoRunPH5 = copies.singleEdition;
    ModelSettingsWriterPH5(app);
  }
  if (bits & kInstalledAnyPlayer) {
    app.m_nAutoRunPlayer = copies.player;
    ModelSettingsWriterPlayer(app);
  }
  if (bits & INSTALLED_CORVALLE) {
    app.m_nAutoRunAlbum = copies.album;
    ModelSettingsWriterAlbum(app);
  }
}

// Returns title unchanged when version is empty or its first character is below '6'. Otherwise it
// joins the title's first word, the part of versionLine's second line up to and including its last
// blank, and the version's first character. Example: title "Pane Dictation", version "6.2" and
// versionLine "x\nVersion 5" give "Pane Version 6". If versionLine has no line break, the middle
// part is empty and the result is "Pane 6".
std::string VersionRuleTitle(std::string_view title, std::string_view version, std::string_view versionLine) {
  if (version.empty() || static_cast<unsigned char>(version[0]) < '6') return std::string(title);
  std::string_view product = title.substr(0, title.find(' '));
  std::string_view word;
  if (std::size_t lineBreak = versionLine.find('\n'); lineBreak != std::string_view::npos) {
    std::string_view after = versionLine.substr(lineBreak + 1);
    if (std::size_t blank = after.rfind(' '); blank != std::string_view::npos) word = after.substr(0, blank + 1);
  }
  return std::string(product) + " " + std::string(word) + version[0];
}

// Replaces the last blank-separated word of text with release, so "Version 1.0" and "2.3" give
// "Version 2.3". Text is kept as it is when release is empty or text has no blank.
std::string AboutVersionText(std::string_view text, std::string_view release) {
  std::size_t blank = text.rfind(' ');
  if (release.empty() || blank == std::string_view::npos) return std::string(text);
  return std::string(text.substr(0, blank + 1)) + std::string(release);
}

// Empty when the key or the value is absent.
std::string InstalledRelease() {
  return machineString("Software\\Quenbar\\Lookwell\\Install\\Version", "Release", 64);
}

// Maps 1..30 seconds to items 0..29; any other time gives -1.
int ConfirmTimeToItem(int seconds) {
  return seconds >= 1 && seconds <= 30 ? seconds - 1 : -1;
}

// Inverse of ConfirmTimeToItem: item 4 gives 5, and any negative item gives 0.
int ItemToConfirmTime(int item) {
  return item < 0 ? 0 : item + 1;
}

// Always two digits: item 0 shows "01" and item 29 shows "30".
std::string ConfirmTimeItemText(int item) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", item + 1);
  return text;
}

std::string ReplaceModelText(std::string_view text, std::string_view replacement) {
  std::string out(text);
  // Only the first occurrence is replaced; 7 is the length of "PH-7100".
  if (std::size_t at = out.find("PH-7100"); at != std::string::npos) out.replace(at, 7, replacement);
  return out;
}

// Keeps the characters before the first NUL that lie in printable ASCII, then trims blanks at both
// ends. "  GL-5100\x01 " gives "GL-5100", and an empty or all-blank result gives an empty string.
std::string PrintableModel(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\0') break;
    if (c >= 0x20 && c <= 0x7E) out.push_back(c);
  }
  std::size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

// A pushed button moves icon and text one pixel right and down. The icon sits at the left margin
// when there is text, and is centred otherwise. With an icon, the text is centred in the room
// right of margin, icon and spacing, with negative room counted as zero; without one it is centred
// across the width. Text is drawn one pixel higher than centre. Example: width 100, margin 4,
// spacing 2, icon 16 and text 40 give room 38, half 19, and textX 19 + 2 + 16 + 4 = 41.
IconButtonLayout LayoutIconButton(const IconButtonMetrics& m) {
  IconButtonLayout l;
  const int offset = m.pushed ? 1 : 0;
  if (m.hasIcon) {
    int x = m.hasText ? m.margin : (m.width - m.iconWidth) / 2;
    int y = (m.height - m.iconHeight) / 2;
    l.iconX = x + offset;
    l.iconY = y + offset;
  }
  if (m.hasText) {
    int x = m.hasIcon ? std::max(0, m.width - m.spacing - m.iconWidth - m.margin - m.textWidth) / 2 + m.spacing +
                            m.iconWidth + m.margin
                      : (m.width - m.textWidth) / 2;
    int y = (m.height - m.textHeight) / 2;
    l.textX = x + offset;
    l.textY = y + offset - 1;
  }
  return l;
}

// Gives a quarter of the smaller side, capped at 3, because (smaller/4)*4 < 13 holds exactly while
// the quarter is at most 3. A side of 8 gives 2; sides of 15 and 40 both give 3.
int FocusInset(int width, int height) {
  int smaller = std::min(width, height);
  return (smaller / 4) * 4 < 13 ? smaller / 4 : 3;
}

} // namespace quenbar::lookwell
