/*
 * Shows the rows that a TRows object supplies as a flat six-column table, building each cell's
 * text only when a view asks for it. While building a status cell it asks TRows to fetch the
 * status of any shown row that lacks one, and an accepted name edit goes back through TRows. The
 * rename delegate lets a TEditing object refuse an edit and hands it the line edit it opens. The
 * delegate also shows truncated names in a tooltip. TDetailTable keeps every row at one height
 * taken from the style and remaps the cursor keys, and WidestCaption measures names cheaply by
 * estimating most of them.
 */
#include "controls/FileListModel.h"

#include "controls/FileListItem.h"
#include "platform/NativeNames.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace lumi::controls {

int TFileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FRows.RowCount();
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QModelIndex TFileListModel::index(int row, int column, const QModelIndex& parent) const {
    // Counted so that DataCalls and IndexCalls can show how much a layout cost; the counters are
    // mutable because these overrides are const.
    ++FIndexCalls;
    return QAbstractTableModel::index(row, column, parent);
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
    ++FDataCalls;
    // A row at or past the count gets an empty QVariant instead of reaching RowItem.
    if (!index.isValid() || index.row() >= rowCount()) return QVariant();
    TFileListItem* item = FRows.RowItem(index.row());
    switch (role) {
    case Qt::DisplayRole:
        // Only the rows shown are asked for: their statuses are read on a
        // worker, the cells empty until they come.
        if (index.column() >= 3 && !item->StatusRead) FRows.NeedStatus(index.row(), *item);
        return CellText(item, index.column());
    case Qt::EditRole:
        // Only the name has edit text, in the same shown form as its display text.
        return index.column() == 0 ? QVariant(platform::ShownName(item->Caption())) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(Alignment(index.column()));
    default:
        return QVariant();
    }
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return QVariant();
    static const char* const captions[ColumnCount] = {"Name",      "Type", "Image Size",
                                                      "File Size", "Time", "Attr."};
    if (role == Qt::DisplayRole) return QString::fromLatin1(captions[section]);
    if (role == Qt::TextAlignmentRole) return QVariant(Alignment(section));
    return QVariant();
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the Name column can be edited, and only while TRows reports the rows writable.
    if (index.isValid() && index.column() == 0 && !FRows.RowsReadOnly()) f |= Qt::ItemIsEditable;
    return f;
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != 0 || index.row() >= rowCount())
        return false;
    // What the editor showed of the name's undecodable bytes stands for them.
    FRows.CaptionEdited(index.row(),
                        platform::UnshownName(FRows.RowItem(index.row())->Caption(), value.toString()));
    return true;
}

QString TFileListModel::CellText(TFileListItem* item, int column) {
    // Columns 3 to 5 (File Size, Time, Attr.) stay empty until StatusRead is set.
    if (column >= 3 && !item->StatusRead) return QString();
    switch (column) {
    case 0:
        return platform::ShownName(item->Caption());
    case 1:
        return item->TypeText();
    case 2:
        return item->ImageSizeText();
    case 3:
        // The size is a plain number, so 1536 shows as "1536".
        return QString::number(item->Size);
    case 4:
        return item->TimeText();
    case 5:
        return item->AttrText();
    default:
        return QString();
    }
}

Qt::Alignment::Int TFileListModel::Alignment(int column) {
    // Image Size and File Size are right-aligned, so Alignment(3) gives AlignRight | AlignVCenter
    // and Alignment(0) gives AlignLeft | AlignVCenter.
    const Qt::Alignment h = (column == 2 || column == 3) ? Qt::AlignRight : Qt::AlignLeft;
    return (h | Qt::AlignVCenter).toInt();
}

void TFileListModel::CellChanged(int row, int column) {
    // Built through the overridden index, so change notices also count toward IndexCalls.
    const QModelIndex i = index(row, column);
    emit dataChanged(i, i, {Qt::DisplayRole});
}

void TFileListModel::CellsChanged(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    emit dataChanged(index(firstRow, firstColumn), index(lastRow, lastColumn), {Qt::DisplayRole});
}

QWidget* TRenameDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const {
    // Returning nullptr opens no editor; AllowEdit is asked only for the Name column.
    if (index.column() != 0 || !FEditing.AllowEdit(index.row())) return nullptr;
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    // Only a QLineEdit is handed to BeginEdit; any other editor type opens without being watched.
    if (auto* line = qobject_cast<QLineEdit*>(editor)) FEditing.BeginEdit(line, index);
    return editor;
}

bool TRenameDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || index.column() != 0 || !view)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem opt = option;
    // Fills in this cell's text and font metrics, which the raw option lacks.
    initStyleOption(&opt, index);
    const QStyle* style = view->style();
    // The focus frame's margin plus one pixel, counted on both sides, so a metric of 2 reserves 6
    // pixels.
    const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, view).width() - margin;
    // The tooltip is tied to option.rect, so it closes when the pointer leaves the cell.
    if (opt.fontMetrics.horizontalAdvance(opt.text) > room)
        QToolTip::showText(event->globalPos(), opt.text, view->viewport(), option.rect);
    else
        QToolTip::hideText();
    // Both branches report the event handled, so the base class never adds its own tooltip for a
    // name.
    return true;
}

TDetailTable::TDetailTable(QWidget* parent) : QTableView(parent) {
    verticalHeader()->hide();
    // Rows keep one height: the table lays out no row to learn it.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lowered to 1 so that the header's minimum cannot raise a small height taken from the style.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(RowHeight());
    setShowGrid(false);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    setTabKeyNavigation(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* columns = horizontalHeader();
    columns->setHighlightSections(false);
    columns->setSectionsMovable(true);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

int TDetailTable::RowHeight() const {
    // What the item delegate asks of the style for a cell of one line.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.features |= QStyleOptionViewItem::HasDisplay;
    // A capital and a descender make the measured line cover the font's full height.
    option.text = QStringLiteral("Xg");
    return style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this).height();
}

void TDetailTable::changeEvent(QEvent* event) {
    QTableView::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        verticalHeader()->setDefaultSectionSize(RowHeight());
}

QModelIndex TDetailTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = currentIndex();
    const int rows = model() ? model()->rowCount() : 0;
    const int column = current.isValid() ? current.column() : 0;
    switch (action) {
    case MoveHome:
        // Home and End keep the current column; on an empty model they return an invalid index.
        return rows > 0 ? model()->index(0, column) : QModelIndex();
    case MoveEnd:
        return rows > 0 ? model()->index(rows - 1, column) : QModelIndex();
    case MoveLeft:
    case MoveRight:
        // A row is one item: the arrows scroll the columns.
        horizontalScrollBar()->triggerAction(action == MoveLeft ? QScrollBar::SliderSingleStepSub
                                                                : QScrollBar::SliderSingleStepAdd);
        // The current index is returned unchanged, so the row cursor does not move.
        return current;
    case MoveNext:
        // Next and Previous step by whole rows, as Down and Up do.
        return QTableView::moveCursor(MoveDown, modifiers);
    case MovePrevious:
        return QTableView::moveCursor(MoveUp, modifiers);
    default:
        return QTableView::moveCursor(action, modifiers);
    }
}

// The width of the widest caption in metrics. Measuring a million names
// one by one costs a second, so a name of printable ASCII is estimated by
// the sum of its characters' advances, and only the widest estimates and
// the other names are measured.
int WidestCaption(const QFontMetrics& metrics, const std::vector<std::unique_ptr<TFileListItem>>& items) {
    // Only 0x20 to 0x7E are filled, because any other character sends its name to exact
    // measurement.
    std::array<int, 128> advance{};
    for (char16_t c = 0x20; c < 0x7F; ++c)
        advance[c] = metrics.horizontalAdvance(QChar(c));
    constexpr std::size_t Candidates = 32;
    // The Candidates widest estimates so far, the narrowest on top.
    std::vector<std::pair<int, const QString*>> best;
    // The order is inverted, so the heap's front holds the smallest estimate kept.
    const auto narrower = [](const auto& a, const auto& b) { return a.first > b.first; };
    int widest = 0;
    for (const auto& item : items) {
        const QString& shown = item->Caption();
        int estimate = 0;
        bool ascii = true;
        for (QChar c : shown) {
            if (c.unicode() < 0x20 || c.unicode() >= 0x7F) {
                ascii = false;
                break;
            }
            // A sum of single advances ignores kerning, so it can differ from the real width; this
            // is why the leading estimates are measured again.
            estimate += advance[c.unicode()];
        }
        if (!ascii) {
            widest = std::max(widest, metrics.horizontalAdvance(shown));
            continue;
        }
        // Once 32 are kept, an estimate that does not exceed the smallest one is dropped, so with
        // a smallest of 500 an estimate of 500 is skipped.
        if (best.size() == Candidates && estimate <= best.front().first) continue;
        if (best.size() == Candidates) {
            std::pop_heap(best.begin(), best.end(), narrower);
            best.pop_back();
        }
        // Points into the item's own caption, which must outlive this call.
        best.emplace_back(estimate, &item->Caption());
        std::push_heap(best.begin(), best.end(), narrower);
    }
    // The result is the largest of the exact widths of non-ASCII names and of the kept candidates;
    // no items gives 0.
    for (const auto& b : best)
        widest = std::max(widest, metrics.horizontalAdvance(*b.second));
    return widest;
}

} // namespace lumi::controls
