// The player's dialogs by their controls' ids: the automatic-transfer question answered from the
// keyboard, the progress dialog over its worker, the About box, the splash and the button pictures.
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/base/wait_for.h"
#include "player/windows/about_dlg.h"
#include "player/windows/animate_ctrl.h"
#include "player/windows/auto_download_dlg.h"
#include "player/windows/bit_button.h"
#include "player/windows/date_time_dlg.h"
#include "player/windows/file_ope_dlg.h"
#include "player/windows/new_folder_dlg.h"
#include "player/windows/picture_source.h"
#include "player/windows/splash_wnd.h"
#include "player/windows/window_text.h"
#include "player/windows/windows_test_support.h"

namespace quenbar::player {
namespace {

using qt::testing::processEventsUntil;

class DialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    qt::testing::testApp();
    qt::applyJapaneseUi();
  }
};

// Runs the dialog for real and presses `key` on it once it shows.
int execWithKey(QDialog& dialog, Qt::Key key) {
  QTimer::singleShot(10, &dialog, [&dialog, key] {
    QWidget* target = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
    QTest::keyClick(target, key);
  });
  return dialog.exec();
}

TEST_F(DialogTest, AutoDownloadDialogControlsAndKeyboard) {
  CAutoDownloadDlg dialog;
  EXPECT_EQ(dialog.objectName(), "1049");
  EXPECT_EQ(dialog.windowTitle(), qs("ﾌｧｲﾙの転送"));
  auto* text = dialog.findChild<QLabel*>("1126");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), qs("検出されたﾚｺｰﾀﾞｰから転送を行いますか？"));
  auto* ok = dialog.findChild<QPushButton*>("1");
  auto* cancel = dialog.findChild<QPushButton*>("2");
  ASSERT_TRUE(ok && cancel);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(cancel->text(), qs("ｷｬﾝｾﾙ"));
  // Enter takes the default button, Escape cancels.
  EXPECT_EQ(execWithKey(dialog, Qt::Key_Return), QDialog::Accepted);
  CAutoDownloadDlg again;
  EXPECT_EQ(execWithKey(again, Qt::Key_Escape), QDialog::Rejected);
}

TEST_F(DialogTest, AboutBoxShowsVersionAndNotice) {
  CAboutDlg about(qs("Version 2.0.1"));
  EXPECT_EQ(about.objectName(), "100");
  ASSERT_NE(about.findChild<QLabel*>("1124"), nullptr);
  EXPECT_EQ(about.findChild<QLabel*>("1124")->text(), "Version 2.0.1");
  EXPECT_EQ(about.findChild<QLabel*>("1129")->text(), loadString(509));
}

// The small dialogs are as tall as their controls: no empty band between the last field and the
// buttons; the About notice stays on one line.
TEST_F(DialogTest, SmallDialogsHaveNoEmptyBandsAndTheAboutNoticeIsOneLine) {
  auto gapAboveButtons = [](QDialog& d, QWidget* lastField) {
    d.show();
    QCoreApplication::processEvents();
    const int fieldBottom = lastField->mapTo(&d, QPoint(0, lastField->height())).y();
    const int buttonsTop = d.findChild<QPushButton*>("2")->mapTo(&d, QPoint(0, 0)).y();
    d.hide();
    return buttonsTop - fieldBottom;
  };
  CNewFolderDialog folder;
  EXPECT_LE(gapAboveButtons(folder, folder.m_pEdit), 30);
  CDateTimeDlg clock(DateTimeEnvironment{});
  EXPECT_LE(gapAboveButtons(clock, clock.findChild<QWidget*>("1127")), 30);
  CAutoDownloadDlg prompt;
  EXPECT_LE(gapAboveButtons(prompt, prompt.findChild<QWidget*>("1126")), 30);

  CAboutDlg about(qs("Version 2.0.1"));
  about.show();
  QCoreApplication::processEvents();
  auto* notice = about.findChild<QLabel*>("1129");
  EXPECT_LE(notice->height(), notice->fontMetrics().height() + 4);
  EXPECT_GE(notice->width(), notice->fontMetrics().horizontalAdvance(notice->text()));
}

TEST_F(DialogTest, ProgressDialogControlsAndTheDefaultWorker) {
  CFileOpeDlg dialog;
  EXPECT_EQ(dialog.DoModal(), kOpeStopped); // no template attached
  ASSERT_TRUE(dialog.LoadTemplate());
  for (const char* id : {"102", "103", "105"}) EXPECT_NE(dialog.findChild<QLabel*>(id), nullptr) << id;
  EXPECT_NE(dialog.findChild<CAnimateCtrl*>("106"), nullptr);
  auto* bar = dialog.findChild<QProgressBar*>("104");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 100);
  ASSERT_NE(dialog.findChild<QPushButton*>("2"), nullptr);
  EXPECT_EQ(dialog.DoModal(), kOpeDone); // the default worker ends at once with 1
}

// A worker that reports, then waits for the cancel; it marks when it has really ended.
struct WaitingJob {
  std::atomic<bool> started{false};
  std::atomic<bool> ended{false};
  FileOpeJob job() {
    return [this](IProgressSink& sink, const std::atomic<bool>& cancel) {
      sink.SetFolderText("'A' へ");
      sink.ShowProgress(40);
      started = true;
      while (!cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(50)); // clean-up takes a moment
      ended = true;
      return kOpeStopped;
    };
  }
};

TEST_F(DialogTest, CancelWaitsForTheWorkerAndReturnsStopped) {
  CFileOpeDlg dialog;
  ASSERT_TRUE(dialog.LoadTemplate());
  WaitingJob w;
  dialog.m_pfnWorker = w.job();
  QTimer::singleShot(10, &dialog, [&] {
    processEventsUntil([&] { return w.started.load() && dialog.findChild<QProgressBar*>("104")->value() == 40; });
    EXPECT_EQ(dialog.findChild<QLabel*>("102")->text(), qs("'A' へ"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_EQ(dialog.DoModal(), kOpeStopped);
  EXPECT_TRUE(w.ended.load()); // joined before DoModal returned
}

// Escape while the worker sits in a recorder call that ignores the cancel until it times out: the
// dialog stays up and keeps answering (nothing freezes behind a closed-looking dialog), Cancel
// greys, and the dialog closes as stopped once the worker has ended.
TEST_F(DialogTest, CancelDuringABlockingCallKeepsTheDialogAnsweringUntilTheWorkerStops) {
  CFileOpeDlg dialog;
  ASSERT_TRUE(dialog.LoadTemplate());
  std::atomic<bool> started{false}, release{false}, ended{false}, sawCancel{false};
  dialog.m_pfnWorker = [&](IProgressSink& sink, const std::atomic<bool>& cancel) {
    sink.SetFileText(playerStrings().load(61722));
    started = true;
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    sawCancel = cancel.load();
    ended = true;
    return kOpeDone; // the call came back fine, but the user had cancelled
  };
  // Ends the blocking call in any case, so that a dialog that waits without answering cannot hang.
  std::jthread watchdog([&](std::stop_token stop) {
    base::waitFor([&] { return stop.stop_requested(); }, base::kWaitLimit, std::chrono::milliseconds(5));
    release = true;
  });
  bool answeredWhileRunning = false;
  QTimer::singleShot(10, &dialog, [&] {
    processEventsUntil([&] { return started.load(); });
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTimer::singleShot(30, &dialog, [&] {
      auto* cancel = dialog.findChild<QPushButton*>("2");
      answeredWhileRunning = !ended.load() && dialog.isVisible() && cancel && !cancel->isEnabled();
      release = true;
    });
  });
  EXPECT_EQ(dialog.DoModal(), kOpeStopped);
  EXPECT_TRUE(answeredWhileRunning);
  EXPECT_TRUE(sawCancel.load());
  EXPECT_TRUE(ended.load());
}

// A worker that reports every block of many files, as a transfer of short recordings does: while
// it still runs the dialog catches up with its latest report, and when it ends at once after its
// last report the dialog still ends showing the last file whole.
TEST_F(DialogTest, AWorkerReportingEveryBlockIsFollowedToItsLastFileWhole) {
  for (bool waitForTheWindow : {true, false}) {
    SCOPED_TRACE(waitForTheWindow);
    CFileOpeDlg dialog;
    ASSERT_TRUE(dialog.LoadTemplate());
    auto* file = dialog.findChild<QLabel*>("103");
    auto* remain = dialog.findChild<QLabel*>("105");
    auto* bar = dialog.findChild<QProgressBar*>("104");
    const QString last = "KQ_A0400.wav";
    auto showsTheEnd = [&] { return file->text() == last && bar->value() == 100 && remain->text() == "0 KB"; };
    std::atomic<bool> caughtUp{false};
    dialog.m_pfnWorker = [&](IProgressSink& sink, const std::atomic<bool>& cancel) {
      for (int f = 1; f <= 400 && !cancel; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "KQ_A%04d.wav", f);
        sink.SetFileText(name);
        for (int block = 1; block <= 59; ++block) {
          sink.ShowProgress(block * 100 / 59);
          sink.SetRemainText(std::to_string((59 - block) / 2) + " KB");
        }
      }
      if (waitForTheWindow)
        base::waitFor([&] { return caughtUp.load() || cancel.load(); }, base::kWaitLimit, std::chrono::milliseconds(5));
      return kOpeDone;
    };
    if (waitForTheWindow)
      QTimer::singleShot(10, &dialog, [&] { caughtUp = processEventsUntil(showsTheEnd) && dialog.isVisible(); });
    EXPECT_EQ(dialog.DoModal(), kOpeDone);
    EXPECT_EQ(caughtUp.load(), waitForTheWindow);
    EXPECT_TRUE(showsTheEnd()) << file->text().toStdString() << " " << bar->value();
    EXPECT_EQ(dialog.m_strFileText, last.toStdString());
  }
}

TEST_F(DialogTest, TransferAndDeleteDialogsPlayTheirClipAndAClipLessDialogHasNoBand) {
  CFileOpeDlg plain;
  ASSERT_TRUE(plain.LoadTemplate());
  plain.m_pfnWorker = [](IProgressSink&, const std::atomic<bool>&) { return kOpeDone; };
  plain.DoModal();
  EXPECT_TRUE(plain.findChild<CAnimateCtrl*>("106")->isHidden());

  CDownloadDlg transfer(TransferRequest{RECORDER_KIND_WAV, kRequestA, 1, ""}, TransferEnvironment{});
  ASSERT_TRUE(transfer.Initialize());
  EXPECT_EQ(transfer.m_nAviId, 200);
  std::atomic<bool> release{false};
  transfer.m_pfnWorker = [&](IProgressSink&, const std::atomic<bool>& cancel) {
    while (!release.load() && !cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return kOpeDone;
  };
  int framesSeen = 0;
  QTimer::singleShot(10, &transfer, [&] {
    auto* clip = transfer.findChild<CAnimateCtrl*>("106");
    const int first = clip->currentFrame();
    processEventsUntil([&] { return clip->currentFrame() != first; });
    framesSeen = clip->isVisible() && clip->isPlaying() && clip->currentFrame() != first ? 1 : 0;
    release = true;
  });
  EXPECT_EQ(transfer.DoModal(), kOpeDone);
  EXPECT_EQ(framesSeen, 1);
  EXPECT_FALSE(transfer.findChild<CAnimateCtrl*>("106")->isPlaying());

  CDeleteDlg del(RECORDER_KIND_DSS, kRequestA, DeleteEnvironment{});
  EXPECT_EQ(del.m_nAviId, 103);
}

TEST_F(DialogTest, WorkerResultStandsAndADisabledCancelIgnoresEscape) {
  CFileOpeDlg dialog;
  ASSERT_TRUE(dialog.LoadTemplate());
  std::atomic<bool> escapeTried{false};
  dialog.m_pfnWorker = [&](IProgressSink& sink, const std::atomic<bool>& cancel) {
    sink.EnableCancel(false);
    while (!escapeTried.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return cancel.load() ? kOpeStopped : kOpeDone;
  };
  QTimer::singleShot(10, &dialog, [&] {
    processEventsUntil([&] { return !dialog.findChild<QPushButton*>("2")->isEnabled(); });
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    escapeTried = true;
  });
  EXPECT_EQ(dialog.DoModal(), kOpeDone);
}

TEST_F(DialogTest, ButtonPicturesFollowTheButtonFaceFromTheirPristineTable) {
  CBitButton256Dictation set;
  ASSERT_TRUE(set.Load(QColor(192, 192, 192)));
  unsigned play = CBitButton256Dictation::pictureId(CBitButton256Dictation::kPlay, CBitButton256Dictation::kNormal);
  EXPECT_EQ(play, 151u);
  QImage grey = set.picture(play);
  ASSERT_EQ(grey.format(), QImage::Format_Indexed8);
  ASSERT_EQ(grey.height(), 23);

  QList<QRgb> table = {qRgb(192, 192, 192), qRgb(250, 5, 100), qRgb(0, 255, 3)};
  QList<QRgb> tinted = tintColourTable(table, QColor(200, 180, 192));
  EXPECT_EQ(tinted[0], qRgb(200, 180, 192));
  EXPECT_EQ(tinted[1], qRgb(255, 0, 100)); // clamped at both ends
  EXPECT_EQ(tinted[2], qRgb(8, 243, 3));
  EXPECT_EQ(tintColourTable(table, QColor(192, 192, 192)), table);

  // Realizing twice tints once, and every picture of the set shares the tinted table.
  set.Realize(QColor(200, 180, 192));
  set.Realize(QColor(200, 180, 192));
  QRgb face = grey.pixel(0, 0);
  EXPECT_EQ(set.picture(play).pixel(0, 0), qRgb(qRed(face) + 8, qGreen(face) - 12, qBlue(face)));
  EXPECT_EQ(set.picture(1222).colorTable(), set.picture(play).colorTable());

  // Drawn with its top-left colour transparent.
  QImage target(30, 23, QImage::Format_ARGB32);
  target.fill(Qt::blue);
  QPainter p(&target);
  QRect r(0, 0, 30, 23);
  set.DrawButtonBitmap(p, play, &r);
  p.end();
  EXPECT_EQ(target.pixel(0, 0), QColor(Qt::blue).rgb());
}

TEST_F(DialogTest, SplashShowsThePictureAndIgnoresKeysAndClicks) {
  CSplashWnd::EnableSplashScreen(true);
  CSplashWnd::ShowSplashScreen(nullptr);
  CSplashWnd* splash = CSplashWnd::current();
  ASSERT_NE(splash, nullptr);
  EXPECT_EQ(splash->size(), loadPicture(1092).size());
  QTest::keyClick(splash, Qt::Key_Escape);
  QTest::mouseClick(splash, Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_EQ(CSplashWnd::current(), splash);
  EXPECT_TRUE(splash->isVisible());
  CSplashWnd::HideSplashScreen();
  EXPECT_EQ(CSplashWnd::current(), nullptr);
  CSplashWnd::EnableSplashScreen(false);
}

} // namespace
} // namespace quenbar::player
