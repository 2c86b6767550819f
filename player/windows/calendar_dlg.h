// The calendar that picks the date of a schedule date folder; it tells a new date from one that
// already has a folder and asks before merging into it.
#pragma once

#include <QCalendarWidget>
#include <QDialog>
#include <cstdint>
#include <vector>

namespace quenbar::player {

class CDictationApp;

// A date that already has a folder: {year, month, day}.
struct ExistingDate {
  std::int32_t year;
  std::int32_t month;
  std::int32_t day;
};
static_assert(sizeof(ExistingDate) == 12);

// Template 1228: month calendar 1186, OK (1), Cancel (2). The result goes to the application's
// m_bNewDateFolder and m_nDateDay, m_nDateMonth, m_nDateYear.
class CCalenderDialog : public QDialog {
public:
  explicit CCalenderDialog(CDictationApp& app, QWidget* parent = nullptr);

  void SetDate(int year, int month, int day);
  void SetExistingCount(int count);
  void SetExistingDates(const ExistingDate* records);
  bool IsNewDate(int year, int month, int day) const;

  void OnInitDialog();
  void OnOK();

  int m_nYear = 0, m_nMonth = 0, m_nDay = 0;
  int m_nPresetYear = 0, m_nPresetMonth = 0, m_nPresetDay = 0;
  int m_nExisting = 0;
  std::vector<ExistingDate> m_pExisting;
  QCalendarWidget* m_pCalendar = nullptr;

protected:
  void showEvent(QShowEvent* e) override;

private:
  CDictationApp& m_app;
};

} // namespace quenbar::player
