// The directory a tree item stands for, kept in the item's data as the file system's bytes beside
// the text it shows: a name that is no valid UTF-8 shows with replacement marks, and its item still
// leads to its own directory.
#pragma once

#include <QByteArray>
#include <QTreeWidgetItem>
#include <filesystem>
#include <string>

namespace quenbar::player {

inline void setItemPath(QTreeWidgetItem& item, int role, const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  item.setData(0, role, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

// The item's directory; empty when it keeps none.
inline std::filesystem::path itemPath(const QTreeWidgetItem& item, int role) {
  const QByteArray bytes = item.data(0, role).toByteArray();
  return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace quenbar::player
