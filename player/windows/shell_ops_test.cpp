// The shell operations under the progress window with scripted boxes, and the clipboard as a file
// manager fills and reads it: a uri-list or a gnome copied-files list pastes into a folder, and the
// player's copy reads back in both formats.
#include "player/windows/shell_ops.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/qt/qt_test_app.h"
#include "platform/text/message_box.h"
#include "player/core/file_list_formats.h"
#include "player/windows/dialog_runner.h"

namespace quenbar::player {
namespace {

namespace fs = std::filesystem;

class ShellOpsWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    const char* root = std::getenv("QUENBAR_ROOT");
    base = fs::path(root ? root : fs::temp_directory_path().c_str()) / "shellwin" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(base);
    src = base / "ファイル マネージャー";
    dst = base / "Download" / "FolderA";
    fs::create_directories(src);
    fs::create_directories(dst);
    QGuiApplication::clipboard()->clear();
  }
  std::string put(const fs::path& dir, const std::string& name) {
    std::ofstream(dir / name, std::ios::binary) << "RIFF" << name;
    return (dir / name).string();
  }

  fs::path base, src, dst;
  text::ScriptedMessageBoxes boxes;
  text::ScopedMessageBoxRunner useBoxes{&boxes};
  ScriptedDialogs dialogs;
  ScopedDialogRunner useDialogs{&dialogs};
};

TEST_F(ShellOpsWindowTest, FileManagerUriListPastesIntoAFolder) {
  const std::string a = put(src, "A.WAV"), b = put(src, "b.dss"), c = put(src, "c.mp3");
  // As a file manager writes it: file URIs, percent-encoded, CRLF; Qt's own urls for the same.
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b)),
                 QUrl::fromLocalFile(QString::fromStdString(c))});
  QGuiApplication::clipboard()->setMimeData(data);

  ASSERT_TRUE(IsFileListOnClipboard());
  std::vector<std::string> list{"stale"};
  EXPECT_EQ(ReadFileListData(list), kDropEffectCopy);   // no effect given: copy
  EXPECT_EQ(list, (std::vector<std::string>{a, b, c})); // every extension taken; receivers filter

  EXPECT_TRUE(ShellCopyFiles(JoinFileList(list), dst.string(), nullptr));
  for (const char* name : {"A.WAV", "b.dss", "c.mp3"}) {
    EXPECT_TRUE(fs::exists(dst / name)) << name;
    EXPECT_TRUE(fs::exists(src / name)) << name;
  }
  EXPECT_EQ(dialogs.shown(), QStringList{"1020"}); // under the progress window
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(ShellOpsWindowTest, FileManagerCutPastesAsAMove) {
  const std::string a = put(src, "a.wav");
  auto* data = new QMimeData;
  const QByteArray uri = QUrl::fromLocalFile(QString::fromStdString(a)).toEncoded();
  data->setData(kGnomeCopiedFilesMime, "cut\n" + uri);
  data->setData(kUriListMime, uri + "\r\n");
  QGuiApplication::clipboard()->setMimeData(data);

  std::vector<std::string> list;
  int effect = ReadFileListData(list);
  ASSERT_EQ(effect, kDropEffectMove);
  EXPECT_TRUE((effect & kDropEffectMove) ? ShellMoveFiles(JoinFileList(list), dst.string(), nullptr)
                                         : ShellCopyFiles(JoinFileList(list), dst.string(), nullptr));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(dst / "a.wav"));
}

TEST_F(ShellOpsWindowTest, PlayersCopyReadsBackInBothFormats) {
  const std::string a = put(dst, "DS0001.WAV"), b = put(dst, "録音 2.wav");
  WriteFileListData({a, b}, kDropEffectCopy);

  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  // What a file manager reads: Qt's own uri-list parser and the gnome list.
  const QList<QUrl> urls = data->urls();
  ASSERT_EQ(urls.size(), 2);
  EXPECT_EQ(urls[0].toLocalFile().toStdString(), a);
  EXPECT_EQ(urls[1].toLocalFile().toStdString(), b);
  const QByteArray gnome = data->data(kGnomeCopiedFilesMime);
  EXPECT_EQ(gnome, "copy\n" + urls[0].toEncoded() + "\n" + urls[1].toEncoded());

  std::vector<std::string> list;
  EXPECT_EQ(ReadFileListData(list), kDropEffectCopy);
  EXPECT_EQ(list, (std::vector<std::string>{a, b}));

  // A cut is told as such; a list without an effect carries only the uri-list.
  WriteFileListData({a}, kDropEffectMove);
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->data(kGnomeCopiedFilesMime).startsWith("cut\n"));
  EXPECT_EQ(ReadFileListData(list), kDropEffectMove);
  QMimeData drag;
  WriteFileListData({a}, kDropEffectNone, true, &drag);
  EXPECT_FALSE(drag.hasFormat(kGnomeCopiedFilesMime));
  EXPECT_EQ(ReadFileListData(list, true, &drag), kDropEffectCopy);
}

TEST_F(ShellOpsWindowTest, RecorderFolderDragTravelsAsNoFile) {
  QMimeData drag;
  WriteFileListData({"KQ-70\\DSS_FLDA"}, kDropEffectNone, true, &drag);
  EXPECT_FALSE(drag.hasUrls()); // a file manager sees nothing it could copy
  std::vector<std::string> list;
  EXPECT_EQ(ReadFileListData(list, true, &drag), kDropEffectCopy);
  EXPECT_EQ(list, (std::vector<std::string>{"KQ-70\\DSS_FLDA"}));
}

TEST_F(ShellOpsWindowTest, NothingToReadOrWrite) {
  std::vector<std::string> list{"stale"};
  EXPECT_EQ(ReadFileListData(list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(IsFileListOnClipboard());

  auto* web = new QMimeData;
  web->setUrls({QUrl("https://example.org/a.wav")});
  QGuiApplication::clipboard()->setMimeData(web);
  EXPECT_EQ(ReadFileListData(list), 0); // offered as a list, but no local file in it

  WriteFileListData({}, kDropEffectCopy); // nothing: the clipboard keeps what it had
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasUrls());

  // Empty lists: no window, no box, false.
  EXPECT_FALSE(ShellCopyFiles("", dst.string(), nullptr));
  EXPECT_FALSE(ShellMoveFiles(JoinFileList({put(src, "a.wav")}), "", nullptr));
  EXPECT_FALSE(ShellDeleteFiles("", nullptr));
  EXPECT_TRUE(dialogs.shown().isEmpty());
  EXPECT_EQ(boxes.count(), 0u);
}

TEST_F(ShellOpsWindowTest, DeleteAsksFirstAndIsFinal) {
  const std::string a = put(dst, "a.wav");
  boxes.queueAnswer(text::kIdNo);
  EXPECT_FALSE(ShellDeleteFiles(JoinFileList({a}), nullptr));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(dialogs.shown().isEmpty());

  boxes.queueAnswer(text::kIdYes);
  EXPECT_TRUE(ShellDeleteFiles(JoinFileList({a}), nullptr));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(boxes.count(), 2u);
}

TEST_F(ShellOpsWindowTest, FailurePartWayIsToldAfterTheProgressWindow) {
  const std::string a = put(src, "a.wav"), b = put(src, "b.wav");
  std::vector<std::string> list{a, b};
  // The progress window's run: b vanishes while the window is up, before the worker reaches it.
  dialogs.queue("1020", [&](QDialog& dialog) {
    fs::remove(b);
    return dialog.exec();
  });
  EXPECT_FALSE(ShellMoveFiles(JoinFileList(list), dst.string(), nullptr));
  EXPECT_TRUE(fs::exists(dst / "a.wav"));
  EXPECT_FALSE(fs::exists(a));
  ASSERT_EQ(boxes.count(), 1u);
  EXPECT_EQ(boxes.boxes()[0].text, "'b.wav' を移動できません: 指定されたファイルが見つかりません。");
  EXPECT_EQ(boxes.boxes()[0].style & text::kMbIconMask, text::kMbIconError);
}

TEST_F(ShellOpsWindowTest, MoveIntoItsOwnFolderDoesNothingAndSucceeds) {
  const std::string a = put(dst, "a.wav");
  EXPECT_TRUE(ShellMoveFiles(JoinFileList({a}), dst.string(), nullptr));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(boxes.count(), 0u);
}

} // namespace
} // namespace quenbar::player
