// The detector's string table.
#include "lookwell/core/detector_strings.h"

namespace quenbar::lookwell {

// The entry array and the table are both function-local statics, built once on the first call
// (thread-safe since C++11) and alive for the rest of the program, so the returned reference never
// dangles.
const text::StringTable& detectorStrings() {
  // Each entry pairs an IDS_ identifier with its text, and the order here does not follow the
  // identifier values. IDS_TITLE_ALBUM keeps a "%s" for the model name, which the caller fills in.
  static const text::StringEntry kEntries[] = {
      {IDS_WATCHER_LIBRARY_MISSING, "レコーダーのライブラリが見つかりません。\n再インストールを行ってください。"},
      {IDS_WATCHER_ENTRY_MISSING, "レコーダーのライブラリが正しくありません。\n再インストールを行ってください。"},
      {IDS_UTILITY_MISSING,
       "RT5音楽ユーティリティが見つかりません。\nRT-5アプリケーションCDで修正（再インストール）を行ってください。"},
      {IDS_TITLE_PH5, "PendrelC (PH-5)"},
      {IDS_TITLE_PLAYER, "Vossdel (B-30/KQ-70/B-610/930)"},
      {IDS_TITLE_PH5100, "PendrelA (PH-5100)"},
      {IDS_TITLE_PH6100_WITH_SINGLE, "PendrelDuo (PH-6100/PH-7100)"},
      {IDS_TITLE_PH35, "PendrelD (PH-35/RT-5)"},
      {IDS_TITLE_PH440, "PendrelB (PH-440/RT-5)"},
      {IDS_TITLE_GL44, "Trelby Vossdel (GL-44)"},
      {IDS_TITLE_ALBUM, "Quenbar Corvalle (%s)"},
      {IDS_TITLE_PH6100, "PendrelDuo (PH-6100)"},
      {IDS_TITLE_PH6100_NEW_MODELS, "PendrelDuo (PH-6100/PH-7100/PH-35/PH-440)"},
      {IDS_LIST_DUO_DICTATION, "PendrelDuo Dictation Module"},
      {IDS_LIST_DUO_TRANSCRIPTION, "PendrelDuo Transcription Module"},
      {IDS_LIST_PENDREL_B, "PendrelB"},
      {IDS_LIST_PENDREL_A, "PendrelA"},
      {IDS_LIST_PENDREL_D, "PendrelD"},
      {IDS_LIST_PENDREL_C, "PendrelC"},
      {IDS_LIST_PLAYER, "Vossdel"},
      {IDS_LIST_ALBUM, "Quenbar Corvalle"},
      {IDS_MODELS_DUO, "PH-6100, PH-7100, PH-6400"},
      {IDS_MODELS_PENDREL_B, "PH-440, RT-50/60"},
      {IDS_MODELS_PENDREL_A, "PH-5100"},
      {IDS_MODELS_PENDREL_D, "PH-35, RT-50/60"},
      {IDS_MODELS_PENDREL_C, "PH-5"},
      {IDS_MODELS_PLAYER, "B-30, KQ-70, B-610/930"},
      {IDS_MODELS_ALBUM, "Y-3"},
      {IDS_VERSION_LINE, "Lookwell\nVersion 3"},
  };
  static const text::StringTable table(kEntries);
  return table;
}

// Returns the loaded text as its own std::string, so callers hold no reference into the table.
std::string DetectorString(unsigned id) {
  return detectorStrings().load(id);
}

} // namespace quenbar::lookwell
