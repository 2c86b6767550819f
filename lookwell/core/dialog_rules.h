// The decisions of the detector's dialogs as plain functions: which rows the device settings list
// shows and with which checks, the check rule that keeps at most one dictation row checked, what
// OK writes back, the version and release texts, the confirmation time's combo mapping, and the
// icon button's layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lookwell/core/app_fields.h"

namespace quenbar::lookwell {

enum class SettingsRowKind { kDuoDictation, kDuoTranscription, kSingleEdition, kPlayer, kAlbum };

// Fallback icon resources of the list rows.
inline constexpr unsigned IDI_DICTATION_MODULE = 109;
inline constexpr unsigned IDI_TRANSCRIPTION_MODULE = 108;
inline constexpr unsigned IDI_PLAYER = 126;
inline constexpr unsigned IDI_ALBUM = 127;

struct SettingsRow {
  SettingsRowKind kind;
  std::string title;
  std::string models;
  std::string program; // the file whose icon the row shows
  unsigned fallbackIcon;
  bool checked;
};

// The dialog's copies of the application's switches.
struct SettingsCopies {
  int pendrelC = 0, pendrelD = 0, pendrelA = 0, pendrelB = 0;
  int player = 0, album = 0;
  int singleEdition = 0, duoDictation = 0, duoTranscription = 0;
};
SettingsCopies CopiesOf(const AppFields& app);

// The rows in list order. The single edition shown gives its switch to the single-edition copy and
// to m_nAutoRunSingleEdition. Reads the editions' installed versions (version rule).
std::vector<SettingsRow> BuildSettingsRows(AppFields& app, SettingsCopies& copies);

// The check rule: compares each row's `current` check with `remembered`, updates the copies,
// unchecks the rows a dictation check excludes, and returns the new checks (also remembered).
std::vector<bool> ApplyCheckRule(const std::vector<SettingsRowKind>& kinds, std::vector<bool>& remembered,
                                 const std::vector<bool>& current, SettingsCopies& copies);

// OK: copies into the application and writes the affected rows.
void ApplySettingsOk(AppFields& app, const SettingsCopies& copies);

// The version rule: `title` when `version` does not begin with "6" or higher; else the title's
// product name (up to its first blank), a blank, "Version " (the part of `versionLine` after its
// line break up to and including its last blank) and the version's first character.
std::string VersionRuleTitle(std::string_view title, std::string_view version, std::string_view versionLine);

// The About text: everything after the last blank of `text` replaced by `release` (unchanged when
// the release is empty or the text has no blank).
std::string AboutVersionText(std::string_view text, std::string_view release);
// The installed release (machine hive, at most 63 characters); "" when missing.
std::string InstalledRelease();

// The combo of the Advanced dialog lists "01".."30": the item for a stored time (-1: none), the
// time for a selected item (-1: none gives 0).
int ConfirmTimeToItem(int seconds);
int ItemToConfirmTime(int item);
std::string ConfirmTimeItemText(int item);

// Replaces the first "PH-7100" of `text` by `replacement` (the model text made printable).
std::string ReplaceModelText(std::string_view text, std::string_view replacement);
// The model text of an identity block shown to the user: printable ASCII only, blanks trimmed.
std::string PrintableModel(std::string_view raw);

// The icon button's drawing positions inside its client rectangle.
struct IconButtonLayout {
  int iconX = 0, iconY = 0;
  int textX = 0, textY = 0;
};
struct IconButtonMetrics {
  int width = 0, height = 0; // client rectangle
  int margin = 4, spacing = 8;
  bool hasIcon = false;
  int iconWidth = 0, iconHeight = 0;
  bool hasText = false;
  int textWidth = 0, textHeight = 0;
  bool pushed = false;
};
IconButtonLayout LayoutIconButton(const IconButtonMetrics& m);
// The inset of the focus rectangle.
int FocusInset(int width, int height);

} // namespace quenbar::lookwell
