// The date-folder calendar.
#include "player/windows/calendar_dlg.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLocale>
#include <QPushButton>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QVBoxLayout>
#include <algorithm>
#include <cstring>

#include "platform/text/format.h"
#include "platform/text/message_box.h"
#include "player/core/folder_tree_model.h"
#include "player/res/player_string_ids.h"
#include "player/windows/dictation_app.h"
#include "player/windows/player_message_box.h"
#include "player/windows/window_text.h"

namespace quenbar::player {
namespace {

// The month calendar as a Japanese desktop draws it: Japanese names, weeks from Sunday, no week
// numbers, and the year before the month ("2026年 3月").
void JapaneseMonthCalendar(QCalendarWidget& calendar) {
  calendar.setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  auto* bar = calendar.findChild<QWidget*>("qt_calendar_navigationbar");
  auto* month = calendar.findChild<QWidget*>("qt_calendar_monthbutton");
  auto* year = calendar.findChild<QWidget*>("qt_calendar_yearbutton");
  // The year's text comes from its edit box, which stands over the year button while editing.
  if (auto* yearEdit = calendar.findChild<QSpinBox*>("qt_calendar_yearedit")) yearEdit->setSuffix(qs("年"));
  // The bar is [previous, stretch, month, gap, year, stretch, next]: swap month and year.
  if (auto* row = bar ? qobject_cast<QBoxLayout*>(bar->layout()) : nullptr; row && month && year) {
    const int m = row->indexOf(month), y = row->indexOf(year);
    if (m >= 0 && y == m + 2) {
      row->removeWidget(year);
      row->insertWidget(m, year);
      row->removeWidget(month);
      row->insertWidget(y, month);
    }
  }
  // Set last, so that the navigation bar is drawn anew with the suffix.
  const QLocale japanese(QLocale::Japanese, QLocale::Japan);
  calendar.setLocale(japanese);
  calendar.setFirstDayOfWeek(japanese.firstDayOfWeek());
}

} // namespace

CCalenderDialog::CCalenderDialog(CDictationApp& app, QWidget* parent) : QDialog(parent), m_app(app) {
  setObjectName("1228");
  setWindowTitle(qs("日付の選択"));
  QDate today = QDate::currentDate();
  m_nYear = today.year();
  m_nMonth = today.month();
  m_nDay = today.day();
  m_pCalendar = new QCalendarWidget(this);
  m_pCalendar->setObjectName("1186");
  m_pCalendar->setGridVisible(true);
  JapaneseMonthCalendar(*m_pCalendar);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* cancel = new QPushButton(qs("ｷｬﾝｾﾙ"), this);
  cancel->setObjectName("2");
  connect(ok, &QPushButton::clicked, this, &CCalenderDialog::OnOK);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Enter on the calendar picks the day shown, as the OK button does.
  connect(m_pCalendar, &QCalendarWidget::activated, this, [this](const QDate&) { OnOK(); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_pCalendar);
  layout->addLayout(buttons);
  OnInitDialog();
}

void CCalenderDialog::SetDate(int year, int month, int day) {
  m_nPresetYear = m_nYear = year;
  m_nPresetMonth = m_nMonth = month;
  m_nPresetDay = m_nDay = day;
  OnInitDialog();
}

void CCalenderDialog::SetExistingCount(int count) {
  m_nExisting = std::max(0, count);
  m_pExisting.assign(static_cast<std::size_t>(m_nExisting), ExistingDate{0, 0, 0});
}

void CCalenderDialog::SetExistingDates(const ExistingDate* records) {
  if (records && m_nExisting > 0) std::memcpy(m_pExisting.data(), records, m_pExisting.size() * sizeof(ExistingDate));
  // The other folders' dates stand out in the calendar.
  QTextCharFormat marked;
  marked.setFontWeight(QFont::Bold);
  marked.setForeground(QColor(0, 0, 200));
  for (const auto& d : m_pExisting) m_pCalendar->setDateTextFormat(QDate(d.year, d.month, d.day), marked);
}

bool CCalenderDialog::IsNewDate(int year, int month, int day) const {
  return std::none_of(m_pExisting.begin(), m_pExisting.end(),
                      [&](const ExistingDate& d) { return d.year == year && d.month == month && d.day == day; });
}

void CCalenderDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  m_pCalendar->setFocus();
}

void CCalenderDialog::OnInitDialog() {
  QDate shown(m_nYear, m_nMonth, m_nDay);
  if (shown.isValid()) {
    m_pCalendar->setSelectedDate(shown);
    m_pCalendar->setCurrentPage(shown.year(), shown.month());
  }
}

void CCalenderDialog::OnOK() {
  QDate chosen = m_pCalendar->selectedDate();
  FolderDate date{chosen.year(), chosen.month(), chosen.day()};
  if (!isDateInClockRange(date)) {
    playerMessageBox(playerStrings().load(IDS_SYSTEM_TIME_UNREADABLE), text::kMbOk);
    m_app.m_bNewDateFolder = 0;
    m_app.m_nDateDay = m_app.m_nDateMonth = m_app.m_nDateYear = 0;
    accept();
    return;
  }
  m_app.m_bNewDateFolder = 0;
  m_nYear = date.year;
  m_nMonth = date.month;
  m_nDay = date.day;
  m_app.m_bNewDateFolder = 1;
  m_app.m_nDateDay = date.day;
  m_app.m_nDateMonth = date.month;
  m_app.m_nDateYear = date.year;
  if (!IsNewDate(date.year, date.month, date.day)) {
    const std::string y = std::to_string(date.year), m = std::to_string(date.month), d = std::to_string(date.day);
    std::string question = text::substitute(playerStrings().load(61800), {y, m, d, y, m, d});
    if (playerMessageBox(question, text::kMbOkCancel | text::kMbIconQuestion) != text::kIdOk)
      return; // another date: the calendar stays open
    m_app.m_bNewDateFolder = 0;
  }
  accept();
}

} // namespace quenbar::player
