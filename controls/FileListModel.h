// The file list's item model and its in-place editing: the items as rows of
// six columns whose texts are made when a view asks, the rename delegate that
// protects the extension's selection, and the list and detail views that
// open their editor on request.
#pragma once

#include <QAbstractTableModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <memory>
#include <vector>

class QFontMetrics;
class QLineEdit;

namespace lumi::controls {

class TFileListItem;

class TFileListModel : public QAbstractTableModel {
public:
    static constexpr int ColumnCount = 6;

    // What the model shows: the list's items in display order.
    class TRows {
    public:
        virtual int RowCount() const = 0;
        virtual TFileListItem* RowItem(int row) const = 0;
        // The row shows the item's status, which it lacks: it is read on a
        // worker, and the row's cells change when it has come.
        virtual void NeedStatus(int row, TFileListItem& item) = 0;
        virtual bool RowsReadOnly() const = 0;
        // The editor's text for the row's caption, its undecodable bytes
        // restored.
        virtual void CaptionEdited(int row, const QString& caption) = 0;

    protected:
        ~TRows() = default;
    };

    TFileListModel(TRows& rows, QObject* parent) : QAbstractTableModel(parent), FRows(rows) {}

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // A status cell of an item without its status is empty.
    static QString CellText(TFileListItem* item, int column);
    static Qt::Alignment::Int Alignment(int column);

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    // Rows first .. last come after the last row.
    void BeginAppend(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void EndAppend() { endInsertRows(); }
    // One row comes or goes: the views move what they show by it, and the
    // selection and the current row follow their items.
    void BeginInsertRow(int row) { beginInsertRows(QModelIndex(), row, row); }
    void EndInsertRow() { endInsertRows(); }
    void BeginRemoveRow(int row) { beginRemoveRows(QModelIndex(), row, row); }
    void EndRemoveRow() { endRemoveRows(); }
    void CellChanged(int row, int column);
    void CellsChanged(int firstRow, int lastRow, int firstColumn, int lastColumn);
    // What a layout cost: how many times a view asked for a cell's data,
    // and for a cell's index (a view that lays out every row asks for each).
    std::size_t DataCalls() const { return FDataCalls; }
    std::size_t IndexCalls() const { return FIndexCalls; }
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;

private:
    TRows& FRows;
    mutable std::size_t FDataCalls = 0;
    mutable std::size_t FIndexCalls = 0;
};

// The in-place editor: a line edit whose base name is selected once it is
// shown, and whose "." key the list watches.
class TRenameDelegate : public QStyledItemDelegate {
public:
    // Who decides about an edit and watches its editor.
    class TEditing {
    public:
        virtual bool AllowEdit(int row) = 0;
        virtual void BeginEdit(QLineEdit* editor, const QModelIndex& index) = 0;

    protected:
        ~TEditing() = default;
    };

    TRenameDelegate(TEditing& editing, QObject* parent) : QStyledItemDelegate(parent), FEditing(editing) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    // A name cut short in its cell shows whole in a tooltip.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    TEditing& FEditing;
};

// A list or detail view that opens its editor on request at once. A click
// on the selected item waits for a possible double click before it edits;
// while it waits the view refuses every other edit, so the key command
// first cancels the wait (an edit asked for by a double click does that).
template <class TView> class TEditView : public TView {
public:
    using TView::TView;
    bool EditNow(const QModelIndex& index) {
        TView::edit(index, QAbstractItemView::DoubleClicked, nullptr);
        return TView::edit(index, QAbstractItemView::AllEditTriggers, nullptr);
    }
};
// The detail view: a flat table of the six columns, which keeps nothing per
// row it does not show (a tree view lays out a record of every row at each
// reset, which grows with the folder). It looks and answers the keys as a
// list of rows: no grid and no row header, whole rows selected, the header's
// columns movable; Home and End go to the first and last row, Left and Right
// scroll, Tab leaves the view.
class TDetailTable : public QTableView {
public:
    explicit TDetailTable(QWidget* parent = nullptr);
    // The column header.
    QHeaderView* header() const { return horizontalHeader(); }
    // A row's height: a cell of one line in the view's font.
    int RowHeight() const;

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void changeEvent(QEvent* event) override;
};

using TListEditView = TEditView<QListView>;
using TDetailEditView = TEditView<TDetailTable>;

// The width of the widest caption in metrics. Measuring a million names
// one by one costs a second, so a name of printable ASCII is estimated by
// the sum of its characters' advances, and only the widest estimates and
// the other names are measured.
int WidestCaption(const QFontMetrics& metrics, const std::vector<std::unique_ptr<TFileListItem>>& items);

} // namespace lumi::controls
