// The player's string table: every text the player shows or stores by default, by resource id.
// Keep it one plain table in id order; texts are UTF-8 and stand exactly as the player uses them.
#include "player/res/player_strings.h"

namespace quenbar::player {

namespace {

const quenbar::text::StringEntry kPlayerStrings[] = {
    {128, "Vossdel"},                                             // document title
    {509, "本ソフトウェアの著作権はQuenbarに帰属します。"},       // the About box notice
    {10002, "エラー"},                                            // error caption
    {10501, "KERNEL32.DLLのﾛｰﾄﾞに失敗しました。"},                // the system library cannot be loaded
    {10504, "KERNEL32.DLLの関数のﾛｰﾄﾞに失敗しました。"},          // the system library lacks the free-space call
    {11008, "Tremmick(%s)が接続されていません。"},                // DSS recorder not connected
    {11009, "Tremmick(%s)に接続できません。"},                    // DSS recorder: cannot connect
    {11010, "Tremmick(%s)に接続できません。"},                    // WAV recorder: cannot connect
    {11011, "Tremmick(%s)のｶｰﾄﾞが不正です。"},                    // the card is invalid
    {11012, "Tremmick(%s)にｶｰﾄﾞがありません。"},                  // no card
    {11013, "Tremmick(%s)から応答がありません。"},                // DSS recorder: no answer
    {11014, "Tremmick(%s)から応答がありません。"},                // WAV recorder: no answer
    {11015, "Tremmick(%s)のｶｰﾄﾞ空き容量が不足しています。"},      // not enough free space on the card
    {11016, "Tremmick(%s)のｶｰﾄﾞが書込み禁止になっています。"},    // the card is write-protected
    {11017, "Tremmick(%s)との通信でエラーが発生しました。"},      // DSS recorder: communication error
    {11024, "ﾚｼﾞｽﾄﾘ内のﾛｹｰｼｮﾝ情報の読み出しｴﾗｰが発生しました。"}, // the installation keys cannot be read
    {11030, "OS情報取得に失敗しました。"},                        // the OS information cannot be read
    {11038, "Tremmick(%s)との通信でｴﾗｰが発生しました。"},         // WAV recorder: communication error
    {11039, "%s の電池が無くなったため通信不能です。電池を交換してください。"}, // DSS recorder: battery empty
    {11040, "%s の電池が無くなったため通信不能です。電池を交換してください。"}, // WAV recorder: battery empty
    {11041, "Tremmick(%s)が接続されていません。"},                              // WAV recorder not connected
    {11042, "ﾚｺｰﾀﾞｰでｴﾗｰが発生しました。"},                   // the recorder reports a device error (its result 245)
    {11046, "Tremmick(%s)の通信ﾎﾟｰﾄのｸﾛｰｽﾞに失敗しました。"}, // DSS recorder: closing the port failed
    {11047, "Tremmick(%s)の通信ﾎﾟｰﾄのｸﾛｰｽﾞに失敗しました。"}, // WAV recorder: closing the port failed
    {11048, "Tremmick(%s)の通信で例外異常が発生しました。"},  // DSS recorder: exception during communication
    {11049, "Tremmick(%s)の通信で例外異常が発生しました。"},  // WAV recorder: exception during communication
    {11050, "Tremmick(%s)の通信で予期しない異常が発生しました。"}, // DSS recorder: unexpected error
    {11051, "Tremmick(%s)の通信で予期しない異常が発生しました。"}, // WAV recorder: unexpected error
    {11058, "ｼｽﾃﾑ時刻の取得に失敗しました。"},                     // the system time cannot be read
    {11069, "標準"},                                               // quality word: standard
    {11070, "長時間"},                                             // quality word: long play
    {11071, "高音質"},                                             // quality word: high quality
    {11072, "Stereo"},                                             // quality word of a file without one: stereo
    {11073, "Mono"},                                               // quality word of a file without one: mono
    {11074, "ﾚｺｰﾀﾞｰのﾌｫﾙﾀﾞｰ"},                                     // recorder list column: the folders
    {11075, "ﾌｧｲﾙの件数"},                                         // recorder list column: number of files
    {11076, "件"},                                                 // recorder list: items
    {11077, "ﾌｧｲﾙ名の変更"},                                       // the rename-file dialog caption
    {11078, "変更後ﾌｧｲﾙ名 ："},                                    // the rename-file dialog label
    {11079, "既に同じ名前のﾌｧｲﾙ名があります。\nほかの名前を入力してください。"}, // a file of that name exists
    {11082, "ファイル名の変更に失敗しました。"},                                 // renaming a file failed
    {11083,
     "IMA ADPCM Audio Codec が無効になっています。\nIMA ADPCM Audio Codec を有効にしてください。"}, // the codec is
                                                                                                    // disabled
    {57344, "Vossdel"},                                                                             // application title
    {61446, "早戻し"}, // play bar: rewind
    {61447, "停止"}, // play bar: stop
    {61448, "再生"}, // play bar: play
    {61449, "早送り"}, // play bar: fast forward
    {61451, "音量調整"}, // play bar: volume
    {61453, "時間軸"}, // position slider: time axis
    {61454, "音声ﾌｫﾙﾀﾞｰ"},                                                       // the PC folder tree root
    {61455, "転送ﾌｧｲﾙﾄﾚｲ"},                                                      // the transfer file tray
    {61458, "A ﾌｫﾙﾀﾞｰ"},                                                         // PC transfer folder A
    {61459, "B ﾌｫﾙﾀﾞｰ"},                                                         // PC transfer folder B
    {61460, "C ﾌｫﾙﾀﾞｰ"},                                                         // PC transfer folder C
    {61461, "フォルダーを指定してください"},                                     // a drop without a target folder
    {61498, "ﾚｺｰﾀﾞｰのﾌｫﾙﾀﾞｰ"},                                                   // recorder tree root
    {61508, "全部で%d件あります。"},                                             // status: number of items
    {61512, "ﾌｧｲﾙ名"},                                                           // list column: file name
    {61513, "録音開始時間"},                                                     // list column: recording start
    {61514, "転送日時"},                                                         // list column: transfer date
    {61515, "録音時間"},                                                         // list column: recording length
    {61516, "音質"},                                                             // list column: quality
    {61523, "並べ替え"},                                                         // View menu: sort
    {61525, "転送のオプション"},                                                 // the transfer options sheet caption
    {61541, "Vossdel"},                                                          // caption of the start-up message
    {61551, "ﾌﾙｽｹｰﾙ"}, // scale: whole file
    {61552, "1分毎の表示"}, // scale: one minute
    {61557, "10分毎の表示"}, // scale: ten minutes
    {61558, "ｷｬﾝｾﾙ"},                                                            // the folder dialog Cancel button
    {61559, "OK"},                                                               // the folder dialog OK button
    {61560, "移動先ﾌｫﾙﾀﾞｰを選択してください。"},                                 // no destination folder chosen
    {61561, "ﾌｫﾙﾀﾞｰへ移動"},                                                     // the move-to-folder dialog caption
    {61567, "30分毎の表示"}, // scale: thirty minutes
    {61570, "次の文字はフォルダー名に含めることができません。\n\n "},            // a forbidden character in a name
    {61571, "フォルダー名を入力してください。"},                                 // an empty name
    {61585, "ファイルを転送しています"},                                         // transfer dialog caption
    {61586, "ファイルを削除しています"},                                         // delete dialog caption
    {61587, "転送中にエラーが発生しました。"},                                   // the transfer failed
    {61588, "'%s' へ"},                                                          // transfer: to the folder
    {61589, "残り %d Kバイト"},                                                  // transfer: remaining
    {61591, "'%s' から"},                                                        // delete: from the folder
    {61597, "レコーダー内のファイル%sを削除してもよろしいですか？"},             // delete on the recorder?
    {61598, "選択されているレコーダー内のファイルを削除してもよろしいですか？"}, // delete the selected recorder files?
    {61599, "オーディオ出力デバイスが見つかりません。サウンドカードがないか、オーディオ出力用のドライバが正しくインスト"
            "ールされていないかが考えられます。ご確認の上、再度実行してください。"}, // no audio output device
    {61600, "%sファイルの再生中"},                                                   // status: playing
    {61602, "早戻し中"},                                                             // status: rewinding
    {61603, "早送り中"},                                                             // status: fast-forwarding
    {61605, "転送中"},                                                               // status: transferring
    {61608, "ﾌｧｲﾙを削除しています"},                                                 // status: deleting
    {61611, "1時間毎の表示"}, // scale: one hour
    {61612, "時間軸調整"}, // play bar: time scale
    {61634, "ｶｰﾄﾞへのｱｸｾｽでｴﾗｰが発生しました。"},         // the recorder reports a card access error (its result 248)
    {61642, "BKUSB.DLLの読み込みに失敗しました。"},       // the WAV family's library does not load
    {61643, "BKUSB.DLLの関数の読み込みに失敗しました。"}, // the WAV family's library lacks functions
    {61649, "ファイルをコピーしています．．．"},          // progress title: copying files
    {61650, "ファイルを移動しています．．．"},            // progress title: moving files
    {61651, "ファイルを削除しています．．．"},            // progress title: deleting files
    {61686, "LOOKWELL"},                                  // title of the detector window
    {61722, "転送の準備をしています。"},                  // transfer: preparing
    {61773, "ﾌｧｲﾙの名前が長すぎます。"},                  // recording: the file name is too long
    {61774, "ﾌｧｲﾙの名前を入力してください。"},            // recording: enter a file name
    {61775, "入力できない文字が含まれています。"},        // a name holds forbidden characters
    {61776, "同じ名前のﾌｧｲﾙが存在します。"},              // recording: a file of that name exists
    {61777, "ﾊｰﾄﾞﾃﾞｨｽｸの容量が足りません"},               // recording: the disk is full
    {61778, "録音可能時間が残り%sになりました"},          // recording: the time left is now %s
    {61779, "%d分"},                                      // recording: minutes
    {61780, "%d秒"},                                      // recording: seconds
    {61781, "%d時間"},                                    // recording: hours
    {61782, "%d時間%d分"},                                // recording: hours and minutes
    {61783, "ﾚｺｰﾃﾞｨﾝｸﾞ"},                                 // PC recording folder
    {61784, "既に同じ名前のﾌｫﾙﾀﾞｰ名があります。\nほかの名前を入力してください。"}, // a folder of that name exists
    {61785, "ﾌｫﾙﾀﾞｰ%s以下をすべて削除します。\nよろしいですか?"},                  // delete a folder tree?
    {61786, "ﾌｫﾙﾀﾞｰ%sの削除に失敗しました。"},                                     // deleting a folder failed
    {61787, "この名前は予約ﾌｫﾙﾀﾞｰ名です。\nほかの名前を入力してください。"},       // a reserved folder name
    {61789, "ﾃﾞｨｽｸの容量が足りないため、転送を中止しました。"}, // transfer stopped: disk full
    {61790, "ﾃﾞｨｽｸの容量が足りないため、録音を中止しました。"}, // recording stopped: disk full
    {61791, "インデックス数が最大です。"}, // index marks: at the maximum
    {61792, "ｲﾝﾃﾞｯｸｽｽｷｯﾌﾟ"}, // play bar: index skip
    {61793, "ｲﾝﾃﾞｯｸｽをﾌｧｲﾙに書き込めませんでした。"}, // the index marks could not be written
    {61798, "ｽｹｼﾞｭｰﾙ"},                                         // PC transfer folder S (schedule)
    {
        61800, "選択した%d/%d/%dのﾌｫﾙﾀﾞｰは既に存在します。\n既に存在する%d/%d/"
               "%dのﾌｫﾙﾀﾞｰと併合する場合は[OK]を選択してください。\n別の日付を選択する場合は[ｷｬﾝｾﾙ]"
               "を選択してください。"},                 // the date folder exists: merge?
    {61821, "ﾌｫﾙﾀﾞ名%sの名前変更ができませんでした。"}, // renaming a date folder failed
    {61829, "%sﾌｫﾙﾀﾞｰがみつかりません。"},              // paste: the folder is gone
};

} // namespace

std::span<const quenbar::text::StringEntry> playerStringEntries() {
  return kPlayerStrings;
}

const quenbar::text::StringTable& playerStrings() {
  static const quenbar::text::StringTable table(kPlayerStrings);
  return table;
}

} // namespace quenbar::player
