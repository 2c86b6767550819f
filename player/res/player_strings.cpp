// The player's string table: every text the player shows or stores by default, by resource id.
// Keep it one plain table in id order; texts are UTF-8 and stand exactly as the player uses them.
#include "player/res/player_strings.h"

namespace {

const quenbar::text::StringEntry kPlayerStrings[] = {
    {10002, "エラー"},  // error caption
    {11024, "ﾚｼﾞｽﾄﾘ内のﾛｹｰｼｮﾝ情報の読み出しｴﾗｰが発生しました。"},  // the installation keys cannot be read
    {61458, "A ﾌｫﾙﾀﾞｰ"},  // PC transfer folder A
    {61459, "B ﾌｫﾙﾀﾞｰ"},  // PC transfer folder B
    {61460, "C ﾌｫﾙﾀﾞｰ"},  // PC transfer folder C
    {61512, "ﾌｧｲﾙ名"},  // list column: file name
    {61513, "録音開始時間"},  // list column: recording start
    {61514, "転送日時"},  // list column: transfer date
    {61515, "録音時間"},  // list column: recording length
    {61516, "音質"},  // list column: quality
    {61783, "ﾚｺｰﾃﾞｨﾝｸﾞ"},  // PC recording folder
    {61798, "ｽｹｼﾞｭｰﾙ"},  // PC transfer folder S (schedule)
};

}  // namespace

std::span<const quenbar::text::StringEntry> playerStringEntries() { return kPlayerStrings; }

const quenbar::text::StringTable& playerStrings() {
  static const quenbar::text::StringTable table(kPlayerStrings);
  return table;
}
