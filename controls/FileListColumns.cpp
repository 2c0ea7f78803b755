// The file list's views and columns: which view the model is attached to,
// and the widths of the detail view's columns and of the list's cells,
// fitted to the rows in sight and to the widest name.
#include "controls/FileListView.h"

#include <QHeaderView>
#include <QListView>
#include <QScopedValueRollback>
#include <QSet>
#include <QStyle>

#include <algorithm>
#include <array>

namespace lumi::controls {

namespace {

constexpr int ColumnCount = TFileListModel::ColumnCount;

} // namespace

void TJPEGFileListView::AttachViews() {
    // Only the view shown is attached to the model: a reset, a sort or a
    // refresh lays out no hidden view, and the one shown lays out lazily.
    QAbstractItemView* shown = CurrentView();
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(FListView), static_cast<QAbstractItemView*>(FDetailView)}) {
        const bool attach = view == shown;
        if ((view->model() == FModel) == attach) continue;
        QItemSelectionModel* before = view->selectionModel();
        // The one the header made for itself while its view was detached.
        QItemSelectionModel* headerMade =
            view == FDetailView ? FDetailView->header()->selectionModel() : nullptr;
        if (attach) {
            view->setModel(FModel);
            QItemSelectionModel* made = view->selectionModel();
            view->setSelectionModel(FSelection);
            if (made != FSelection) delete made;
        } else if (view == FDetailView) {
            // The header goes with the view; it comes back on the model at
            // once, with the widths it had.
            QHeaderView* header = FDetailView->header();
            std::array<int, ColumnCount> widths{};
            for (int c = 0; c < ColumnCount; ++c)
                widths[std::size_t(c)] = header->sectionSize(c);
            view->setModel(nullptr);
            header->setModel(FModel);
            const QScopedValueRollback fitting(FFittingColumns, true);
            for (int c = 0; c < ColumnCount; ++c)
                header->resizeSection(c, widths[std::size_t(c)]);
        } else {
            view->setModel(nullptr);
        }
        // What a view made for itself on its own goes; the shared one stays.
        if (before && before != FSelection && before != view->selectionModel()) delete before;
        if (attach && headerMade && headerMade != before && headerMade != FSelection) delete headerMade;
        if (attach && FSelection->currentIndex().isValid()) view->scrollTo(FSelection->currentIndex());
    }
}

void TJPEGFileListView::CreateColumns() {
    const int w = FDetailView->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    QHeaderView* header = FDetailView->header();
    const QScopedValueRollback fitting(FFittingColumns, true);
    header->resizeSection(0, 12 * w);
    header->resizeSection(1, 12 * w);
    header->resizeSection(2, (12 * w / 3) * 2);
    header->resizeSection(3, 8 * w);
    header->resizeSection(4, 8 * w);
    header->resizeSection(5, 50);
}

void TJPEGFileListView::FitColumns() {
    FitListColumns();
    // A hidden detail view is detached and has nothing to measure: it is
    // fitted when shown, to the rows in sight (the header's precision).
    FColumnsStale = FViewStyle != vsReport;
    if (FColumnsStale) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    // Sizes still to come are measured by a wide sample.
    const int sizeSample =
        FDetailView->fontMetrics().horizontalAdvance(QStringLiteral("00000 x 00000")) + CellPadding();
    for (int c = 1; c < ColumnCount; ++c) {
        if (FUserColumnWidths[static_cast<std::size_t>(c)]) continue;
        header->resizeSection(c, ColumnWidthInSight(c));
        if (c == 2 && header->sectionSize(c) < sizeSample) header->resizeSection(c, sizeSample);
    }
    FitNameColumn();
}

void TJPEGFileListView::FitNameColumn() {
    // A detached view has no rows to measure.
    if (FUserColumnWidths[0] || FColumnsStale || FDetailView->model() != FModel) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    const int wanted = ColumnWidthInSight(0);
    header->resizeSection(0, wanted);
    // At most half the view, so that one long name cannot push the other
    // columns out of sight; longer names are cut short in their cells.
    const int cap = std::max(header->sectionSizeHint(0), FDetailView->viewport()->width() / 2);
    if (wanted > cap) header->resizeSection(0, cap);
}

int TJPEGFileListView::ColumnWidthInSight(int column) const {
    int width = FDetailView->header()->sectionSizeHint(column);
    const int count = Count();
    if (count == 0 || FDetailView->model() != FModel) return width;
    // The rows the viewport holds from the top row on, whether or not the
    // view is shown yet.
    const int rowHeight = std::max(FDetailView->RowHeight(), 1);
    const int top = std::max(FDetailView->rowAt(0), 0);
    const int bottom = std::min(count - 1, top + FDetailView->viewport()->height() / rowHeight);
    for (int r = top; r <= bottom; ++r)
        width = std::max(width, FDetailView->sizeHintForIndex(FModel->index(r, column)).width());
    return width;
}

void TJPEGFileListView::FitListColumns() {
    if (FViewStyle != vsList) {
        FListView->setGridSize(QSize());
        return;
    }
    // Every column of the list as wide as the widest name shown, but no
    // wider than the view; a longer name is cut short in its cell.
    const QFontMetrics metrics = FListView->fontMetrics();
    if (FWidestCaption < 0) FWidestCaption = MeasureCaptions(FItems);
    const int widest = FWidestCaption;
    const int padding = CellPadding() + 2 * metrics.averageCharWidth();
    const int room = FListView->viewport()->width() - 2 * FListView->spacing();
    const int width = std::max(std::min(widest + padding, room), 4 * metrics.averageCharWidth());
    int height = metrics.height() + 4;
    if (!FItems.empty()) height = std::max(height, FListView->sizeHintForIndex(FModel->index(0, 0)).height());
    if (FListView->gridSize() != QSize(width, height)) FListView->setGridSize(QSize(width, height));
}

void TJPEGFileListView::GrowColumns(const QModelIndex& from, const QModelIndex& to) {
    // A detached view has no cells to measure; it is fitted when shown.
    if (!from.isValid() || !to.isValid() || FDetailView->model() != FModel) return;
    // Only the rows in sight are measured: a batch of the header scan may
    // span the whole list once a sort has scattered what it reads.
    const int top = std::max(FDetailView->rowAt(0), 0);
    const int first = std::max(from.row(), top);
    const int last =
        std::min(to.row(), top + FDetailView->viewport()->height() / std::max(FDetailView->RowHeight(), 1));
    if (first > last) return;
    const QScopedValueRollback fitting(FFittingColumns, true);
    QHeaderView* header = FDetailView->header();
    for (int c = std::max(from.column(), 1); c <= to.column(); ++c) {
        if (FUserColumnWidths[static_cast<std::size_t>(c)]) continue;
        // A cell's width follows from its text alone (one font and alignment
        // a column), and a batch of header results holds few texts: each is
        // laid out once, not once a row.
        QSet<QString> measured;
        int widest = 0;
        for (int r = first; r <= last; ++r) {
            const QModelIndex index = FModel->index(r, c);
            const QString text = index.data(Qt::DisplayRole).toString();
            if (measured.contains(text)) continue;
            measured.insert(text);
            widest = std::max(widest, FDetailView->sizeHintForIndex(index).width());
        }
        if (widest > header->sectionSize(c)) header->resizeSection(c, widest);
    }
}

int TJPEGFileListView::CellPadding() const {
    // What the item delegate adds around a cell's text.
    return 2 * (FDetailView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FDetailView) + 1);
}

} // namespace lumi::controls
