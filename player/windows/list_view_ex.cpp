// The file list's controls: the header whose columns move by drag and that draws the sort mark,
// and the report list that draws its own rows.
#include "player/windows/list_view.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionHeader>

#include "platform/qt/item_rows.h"
#include "player/core/list_rules.h"

namespace quenbar::player {

// ---- header ---------------------------------------------------------------------------------

CHeaderCtrlEx::CHeaderCtrlEx(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  // Clicks on titles stay enabled, but Qt's own section moves and sort indicator stay off: this
  // header moves columns through its own drag and callback, and paintSection draws its own mark.
  setSectionsClickable(true);
  setSectionsMovable(false);
  setSortIndicatorShown(false);
  setHighlightSections(false);
}

// The width of each section, in logical order, in the form dropIndexFromX takes.
std::vector<int> CHeaderCtrlEx::widths() const {
  std::vector<int> w;
  for (int i = 0; i < count(); ++i) w.push_back(sectionSize(i));
  return w;
}

void CHeaderCtrlEx::mousePressEvent(QMouseEvent* e) {
  const int x = e->position().toPoint().x();
  const int item = logicalIndexAt(x);
  // A press on a divider resizes the column, so it arms no move.
  const bool onDivider =
      item >= 0 && (x - sectionViewportPosition(item) < 4 || sectionViewportPosition(item) + sectionSize(item) - x < 4);
  // A divider is within 4 pixels of either edge of a section. For a section at 100 that is 80
  // wide, a press at 102 or 177 arms nothing, while a press at 140 arms a move of that column.
  if (e->button() == Qt::LeftButton && item >= 0 && !onDivider) {
    m_bArmed = true;
    m_nFrom = item;
  }
  // The base handler still runs, so a press can still become a resize or a click. Arming alone
  // changes nothing until the mouse moves with the button held.
  QHeaderView::mousePressEvent(e);
}

void CHeaderCtrlEx::mouseMoveEvent(QMouseEvent* e) {
  // The button is no longer held, so any armed or running drag is dropped.
  if (!(e->buttons() & Qt::LeftButton)) {
    m_bArmed = m_bDragging = false;
    QHeaderView::mouseMoveEvent(e);
    return;
  }
  // Nothing is armed, so the move belongs to the base class (a resize or a hover).
  if (!m_bArmed && !m_bDragging) {
    QHeaderView::mouseMoveEvent(e);
    return;
  }
  // The first move of an armed press starts the drag with the target at the column it came from,
  // so releasing without moving further is no column move. From here on the base class sees no
  // moves.
  if (!m_bDragging) {
    m_bDragging = true;
    m_nTo = m_nFrom;
  }
  const auto w = widths();
  // dropIndexFromX works in content coordinates: the viewport x plus the header's scroll offset.
  // The marker is repainted only when the target changes.
  const int to = dropIndexFromX(w.data(), static_cast<int>(w.size()), e->position().toPoint().x() + offset());
  if (to != m_nTo) {
    m_nTo = to;
    viewport()->update();
  }
}

void CHeaderCtrlEx::mouseReleaseEvent(QMouseEvent* e) {
  if (m_bDragging) {
    m_bDragging = m_bArmed = false;
    viewport()->update();
    // The drag ends here; a press that turned into a drag is no click.
    if (isColumnMove(m_nFrom, m_nTo) && m_pfnMoved) m_pfnMoved(m_nFrom, m_nTo);
    return;
  }
  // A press that never became a drag ends as a normal release, which the base class can report as
  // a click.
  m_bArmed = false;
  QHeaderView::mouseReleaseEvent(e);
}

// The repaint shows the mark's new place at once. A null icon, or -1, leaves every title to the
// base class.
void CHeaderCtrlEx::setSortMark(int column, const QIcon& mark) {
  m_nMarkColumn = column;
  m_SortMark = mark;
  viewport()->update();
}

void CHeaderCtrlEx::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (logicalIndex != m_nMarkColumn || m_SortMark.isNull()) {
    QHeaderView::paintSection(painter, rect, logicalIndex);
    return;
  }
  // The sorted column's title leaves room for the mark at its right.
  QStyleOptionHeader opt;
  initStyleOption(&opt);
  initStyleOptionForIndex(&opt, logicalIndex);
  opt.rect = rect;
  // Qt's own sort arrow is suppressed, so only this class's mark shows.
  opt.sortIndicator = QStyleOptionHeader::None;
  painter->save();
  style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
  // The mark is at most 16 pixels square (less in a lower header) and is centred vertically at the
  // label's right end. The label gives up the mark's width plus 2 pixels. For example, a 40-pixel
  // label keeps 22 pixels for its text.
  const int size = std::min(16, rect.height());
  QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
  QRect mark(label.right() - size + 1, rect.top() + (rect.height() - size) / 2, size, size);
  opt.rect = label.adjusted(0, 0, -(size + 2), 0);
  // In a column too narrow for both, the text is dropped first, and the mark is dropped once it
  // would start left of the section.
  if (opt.rect.width() > 0) style()->drawControl(QStyle::CE_HeaderLabel, &opt, painter, this);
  if (mark.left() >= rect.left()) m_SortMark.paint(painter, mark);
  painter->restore();
}

void CHeaderCtrlEx::paintEvent(QPaintEvent* e) {
  QHeaderView::paintEvent(e);
  if (!m_bDragging) return;
  // The marker's x is the total width of the sections before the target, less the scroll offset.
  // Logical and visual order agree, because Qt's own section moves are off.
  int x = 0;
  for (int i = 0; i < m_nTo && i < count(); ++i) x += sectionSize(i);
  x -= offset();
  const int h = height();
  QPainter p(viewport());
  p.setBrush(palette().windowText());
  p.setPen(Qt::NoPen);
  // The marker is a triangle in the text colour, 7 pixels high and 6 wide, with its point on the
  // header's bottom edge.
  const QPoint tri[3] = {QPoint(x, h), QPoint(x - 3, h - 7), QPoint(x + 3, h - 7)};
  p.drawPolygon(tri, 3);
}

// ---- owner-drawn rows --------------------------------------------------------------------------

CListViewEx::CListViewEx(QWidget* parent) : QTreeWidget(parent) {
  qt::useFontRowHeight(*this);
  // The list is the active view from the time it takes the focus until another view of the same
  // window (a tree) takes it; the play bar or a dialog taking the focus leaves it active.
  m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == this) {
      OnActivateView(true);
    } else if (now && now->window() == window() && qobject_cast<QAbstractItemView*>(now)) {
      OnActivateView(false);
    }
  });
}

CListViewEx::~CListViewEx() {
  // The connection is dropped before the base destructors run. A focus change while the widget is
  // being torn down would otherwise call OnActivateView on a partly destroyed object.
  disconnect(m_focusWatch);
}

int CListViewEx::iconRowHeight() const {
  return qt::itemRowHeight(fontMetrics(), 16);
}

void CListViewEx::OnActivateView(bool active) {
  // An unchanged state needs no repaint.
  if (active == m_bActive) return;
  m_bActive = active;
  viewport()->update();
}

// An unselected row uses Base and Text. A selected row uses Highlight while the list is active,
// and Window with WindowText otherwise.
CListViewEx::RowColors CListViewEx::colorsOf(bool selected) const {
  const QPalette& pal = palette();
  if (!selected) return {pal.color(QPalette::Base), pal.color(QPalette::Text)};
  if (m_bActive) return {pal.color(QPalette::Highlight), pal.color(QPalette::HighlightedText)};
  return {pal.color(QPalette::Window), pal.color(QPalette::WindowText)};
}

void CListViewEx::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // drawRow runs once per row, so the item and its selection state are read through column 0.
  QTreeWidgetItem* item = itemFromIndex(index.siblingAtColumn(0));
  if (!item) return;
  const bool selected = selectionModel() && selectionModel()->isSelected(index.siblingAtColumn(0));
  const RowColors colors = colorsOf(selected);
  const QHeaderView* h = header();
  const QFontMetrics fm(font());
  const int blank = fm.horizontalAdvance(QLatin1Char(' '));
  const QRect row = option.rect;
  // The highlight runs from the first column's left across all columns.
  int right = row.left();
  for (int c = 0; c < columnCount(); ++c)
    if (!h->isSectionHidden(c)) right = std::max(right, h->sectionViewportPosition(c) + h->sectionSize(c));
  const QRect highlight(row.left(), row.top(), std::max(0, right - row.left()), row.height());
  painter->save();
  // The whole row is cleared to Base first, so the area beyond the columns shows no earlier paint.
  painter->fillRect(row, palette().color(QPalette::Base));
  painter->fillRect(highlight, colors.background);
  painter->setFont(font());
  for (int c = 0; c < columnCount(); ++c) {
    if (h->isSectionHidden(c)) continue;
    const QRect cell(h->sectionViewportPosition(c), row.top(), h->sectionSize(c), row.height());
    // A half blank is left on each side, with the odd pixel on the right. For a 5-pixel blank,
    // that is 2 on the left and 3 on the right.
    QRect text = cell.adjusted(blank / 2, 0, -(blank - blank / 2), 0); // one blank in all
    if (c == m_nImageColumn) {
      // A negative or out-of-range image index draws no picture, but the text still starts after
      // the picture's square.
      const int image = item->data(0, kImageRole).toInt();
      if (image >= 0 && image < static_cast<int>(m_SmallImages.size())) {
        const int size = std::min(16, row.height());
        const QRect pic(cell.left() + 2, cell.top() + (cell.height() - size) / 2, size, size);
        m_SmallImages[static_cast<std::size_t>(image)].paint(painter, pic, Qt::AlignCenter,
                                                             selected && m_bActive ? QIcon::Selected : QIcon::Normal);
      }
      // A square the row's height, plus 2 pixels, is kept for the picture at the cell's left.
      text.setLeft(cell.left() + row.height() + 2);
    }
    if (text.width() <= 0) continue;
    const int align = item->textAlignment(c) & Qt::AlignHorizontal_Mask;
    painter->setPen(colors.text);
    // The text is cut with an ellipsis to its rectangle and clipped to the cell, so it never
    // paints into the next column.
    painter->setClipRect(cell);
    painter->drawText(text, (align ? align : Qt::AlignLeft) | Qt::AlignVCenter | Qt::TextSingleLine,
                      fm.elidedText(item->text(c), Qt::ElideRight, text.width()));
    painter->setClipping(false);
  }
  // The focus frame goes round this row's highlight only while the list has the focus, is the
  // active view and holds this row as current.
  if (hasFocus() && m_bActive && currentIndex().isValid() && currentIndex().row() == index.row() &&
      !currentIndex().parent().isValid()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = highlight;
    focus.backgroundColor = colors.background;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, this);
  }
  painter->restore();
}

// drawRow's focus frame depends on hasFocus, so gaining or losing the focus repaints the rows.
void CListViewEx::focusInEvent(QFocusEvent* e) {
  QTreeWidget::focusInEvent(e);
  viewport()->update();
}

void CListViewEx::focusOutEvent(QFocusEvent* e) {
  QTreeWidget::focusOutEvent(e);
  viewport()->update();
}

} // namespace quenbar::player
