// The detector's string resources: row titles, models texts of the settings list, and the
// messages of the watchers and the music utility.
#pragma once

#include <string>

#include "platform/text/string_table.h"

namespace quenbar::lookwell {

inline constexpr unsigned IDS_WATCHER_LIBRARY_MISSING = 61642;
inline constexpr unsigned IDS_WATCHER_ENTRY_MISSING = 61643;
inline constexpr unsigned IDS_UTILITY_MISSING = 61704;
inline constexpr unsigned IDS_TITLE_PH5 = 61694;
inline constexpr unsigned IDS_TITLE_PLAYER = 61696;
inline constexpr unsigned IDS_TITLE_PH5100 = 61698;
inline constexpr unsigned IDS_TITLE_PH6100_WITH_SINGLE = 61699;
inline constexpr unsigned IDS_TITLE_PH35 = 61705;
inline constexpr unsigned IDS_TITLE_PH440 = 61706;
inline constexpr unsigned IDS_TITLE_GL44 = 61707;
inline constexpr unsigned IDS_TITLE_ALBUM = 61710; // "%s": the model name
inline constexpr unsigned IDS_TITLE_PH6100 = 61712;
inline constexpr unsigned IDS_TITLE_PH6100_NEW_MODELS = 61713;

// Titles and models texts of the settings list.
inline constexpr unsigned IDS_LIST_DUO_DICTATION = 61717;
inline constexpr unsigned IDS_LIST_DUO_TRANSCRIPTION = 61718;
inline constexpr unsigned IDS_LIST_PENDREL_B = 61719;
inline constexpr unsigned IDS_LIST_PENDREL_A = 61720;
inline constexpr unsigned IDS_LIST_PENDREL_D = 61721;
inline constexpr unsigned IDS_LIST_PENDREL_C = 61722;
inline constexpr unsigned IDS_LIST_PLAYER = 61723;
inline constexpr unsigned IDS_LIST_ALBUM = 61724;
inline constexpr unsigned IDS_MODELS_DUO = 61725;
inline constexpr unsigned IDS_MODELS_PENDREL_B = 61726;
inline constexpr unsigned IDS_MODELS_PENDREL_A = 61727;
inline constexpr unsigned IDS_MODELS_PENDREL_D = 61728;
inline constexpr unsigned IDS_MODELS_PENDREL_C = 61729;
inline constexpr unsigned IDS_MODELS_PLAYER = 61730;
inline constexpr unsigned IDS_MODELS_ALBUM = 61731;
inline constexpr unsigned IDS_VERSION_LINE = 57666; // "...\nVersion ..."

const text::StringTable& detectorStrings();
std::string DetectorString(unsigned id);

} // namespace quenbar::lookwell
