// The Japanese reasons of the system errors the player's boxes report.
#include "player/core/system_error_text.h"

#include <cerrno>
#include <cstring>

namespace quenbar::player {

// Several error numbers share one text: the access, space and busy groups. Any number not listed
// gets the general text followed by strerror's text in brackets.
std::string systemErrorText(int error) {
  switch (error) {
  case EACCES:
  case EPERM:
  case EROFS: return "アクセスが拒否されました。";
  case ENOENT: return "指定されたファイルが見つかりません。";
  case ENOTDIR: return "指定されたパスが見つかりません。";
  case ENOSPC:
  case EDQUOT: return "ディスクに十分な空き領域がありません。";
  case EEXIST: return "同じ名前のファイルが既にあります。";
  case ENAMETOOLONG: return "ファイル名が長すぎます。";
  case EBUSY:
  case ETXTBSY: return "ファイルは使用中です。";
  default: return std::string("予期しないエラーが発生しました。 (") + std::strerror(error) + ")";
  }
}

// Only system and generic category codes are mapped by value through the int overload. Codes of
// any other category get the general text with the code's own message.
std::string systemErrorText(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return systemErrorText(ec.value());
  return "予期しないエラーが発生しました。 (" + ec.message() + ")";
}

} // namespace quenbar::player
