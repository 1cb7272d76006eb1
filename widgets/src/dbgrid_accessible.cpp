// dbgrid_accessible.cpp — the grid as screen readers see it: a table (named after its
// dataset, or its window) whose rows are the record rows in view and whose columns are the grid's columns (display order), with a
// column header per title, a cell per (row, column) reading the cell's text, and the current
// cell as the focused and selected one. Changes are announced: a model reset when the
// number of rows or columns changes, changed data when the rows show other records, and a
// focus event when the current cell moves while the grid has the focus.
//
// Children, in order: the column headers (with dgTitles), then the cells row by row. Cell
// interfaces are made on first use and kept (registered with QAccessible, by row and
// column) until the table's shape changes, so that a screen reader holding one keeps a valid
// object; a cell beyond the current shape reports itself invalid.
#include "dbgrid_p.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QPointer>

#include <map>
#include <utility>

namespace grid_detail {
namespace {

class GridAccessible;

/// A column header (row -1) or a cell of the grid.
class CellAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellAccessible(GridView* view, int row, int column) : view_(view), row_(row), column_(column) {}

    bool isValid() const override {
        if (!view_) return false;
        const TDBGrid::Private* g = view_->grid();
        return column_ < int(g->columns.size()) && row_ < g->accessibleRowCount();
    }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value)) return {};
        TDBGrid::Private* g = view_->grid();
        if (row_ < 0) return t == QAccessible::Name ? g->columns[column_].field->displayName() : QString();
        return g->cellText(column_, row_);
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = view_->grid()->cellRect(column_, row_);
        if (r.isEmpty()) return {};
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (rect().isEmpty()) s.invisible = s.offscreen = true;
        if (row_ < 0) return s;
        s.focusable = s.selectable = true;
        s.readOnly = !view_->grid()->isCellEditable(column_);
        if (isSelected()) {
            s.selected = true;
            s.focused = view_->grid()->hasGridFocus();
        }
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableCellInterface && row_ >= 0)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        if (!isValid() || row_ < 0) return false;
        const TDBGrid::Private* g = view_->grid();
        return row_ == g->link.activeRecord() && column_ == g->currentColumn;
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QPointer<GridView> view_;
    int row_;
    int column_;
};

/// The grid's view as a table.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridAccessible(GridView* view) : QAccessibleWidget(view, QAccessible::Table) {
        view->grid()->accessibleCreated = true;
    }
    ~GridAccessible() override { forgetCells(); }

    GridView* gridView() const { return static_cast<GridView*>(widget()); }
    TDBGrid::Private* grid() const { return gridView()->grid(); }
    int headerCount() const { return grid()->options.contains(dgTitles) ? columnCount() : 0; }

    /// The interface of column header `column` (row -1) or of a cell; made once and kept.
    QAccessibleInterface* item(int row, int column) const {
        if (column < 0 || column >= columnCount() || row < -1 || row >= rowCount()) return nullptr;
        if (row < 0 && headerCount() == 0) return nullptr;
        auto it = ids_.find({row, column});
        if (it != ids_.end()) return QAccessible::accessibleInterface(it->second);
        auto* cell = new CellAccessible(gridView(), row, column);
        ids_[{row, column}] = QAccessible::registerAccessibleInterface(cell);
        return cell;
    }
    void forgetCells() {
        for (const auto& [index, id] : ids_) QAccessible::deleteAccessibleInterface(id);
        ids_.clear();
    }

    // QAccessibleInterface
    /// Unless given one, the table is named after its data source's dataset, or else after
    /// its window (the form's caption).
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !widget()->accessibleName().isEmpty()) return QAccessibleWidget::text(t);
        const TDataSet* ds = grid()->link.dataSet();
        return ds && !ds->name().isEmpty() ? ds->name() : widget()->window()->windowTitle();
    }
    int childCount() const override { return headerCount() + rowCount() * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0) return nullptr;
        if (index < headerCount()) return item(-1, index);
        index -= headerCount();
        return item(index / columns, index % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child || child->parent() != this) return -1;
        const QAccessibleTableCellInterface* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (cell) return headerCount() + cell->rowIndex() * columnCount() + cell->columnIndex();
        for (int c = 0; c < headerCount(); ++c)
            if (item(-1, c) == child) return c;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint pos = gridView()->viewport()->mapFromGlobal(QPoint(x, y));
        const TDBGrid::Private::Hit hit = grid()->hitTest(pos);
        if (hit.kind == TDBGrid::Private::Hit::Title) return item(-1, hit.column);
        if (hit.kind == TDBGrid::Private::Hit::Cell) return item(hit.row, hit.column);
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const int row = grid()->link.active() ? grid()->link.activeRecord() : -1;
        return row >= 0 ? item(row, grid()->currentColumn) : nullptr;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override { return row >= 0 ? item(row, column) : nullptr; }
    int selectedCellCount() const override { return focusChild() ? 1 : 0; }
    QList<QAccessibleInterface*> selectedCells() const override {
        QAccessibleInterface* current = focusChild();
        return current ? QList<QAccessibleInterface*>{current} : QList<QAccessibleInterface*>{};
    }
    QString columnDescription(int column) const override {
        return column >= 0 && column < columnCount() ? grid()->columns[column].field->displayName() : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return int(grid()->columns.size()); }
    int rowCount() const override { return grid()->accessibleRowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent* event) override {
        if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged) forgetCells();
    }

private:
    mutable std::map<std::pair<int, int>, QAccessible::Id> ids_;  ///< by (row, column)
};

QList<QAccessibleInterface*> CellAccessible::columnHeaderCells() const {
    if (!isValid()) return {};
    auto* table = static_cast<GridAccessible*>(parent());
    QAccessibleInterface* header = table ? table->item(-1, column_) : nullptr;
    return header ? QList<QAccessibleInterface*>{header} : QList<QAccessibleInterface*>{};
}

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
    if (auto* view = dynamic_cast<GridView*>(object)) return new GridAccessible(view);
    return nullptr;
}

}  // namespace

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(accessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace grid_detail

int TDBGrid::Private::accessibleRowCount() const {
    return link.active() ? std::min(link.recordCount(), visibleRows) : 0;
}

bool TDBGrid::Private::isCellEditable(int column) const {
    if (column < 0 || column >= int(columns.size()) || !options.contains(dgEditing)) return false;
    const TField* f = columns[column].field;
    return isTextEditableType(f->dataType()) && !f->readOnly();
}

void TDBGrid::Private::announceToAccessibility(bool focusEntered) {
    // Nobody to tell until a screen reader is active or has asked for the grid's table.
    if (!accessibleCreated && !QAccessible::isActive()) return;
    const int rows = accessibleRowCount();
    const int columnCount = int(columns.size());
    if (rows != announced.rows || columnCount != announced.columns) {
        announced.rows = rows;
        announced.columns = columnCount;
        QAccessibleTableModelChangeEvent reset(view, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&reset);
    } else if (rows > 0 && columnCount > 0) {
        QAccessibleTableModelChangeEvent changed(view, QAccessibleTableModelChangeEvent::DataChanged);
        changed.setFirstRow(0);
        changed.setLastRow(rows - 1);
        changed.setFirstColumn(0);
        changed.setLastColumn(columnCount - 1);
        QAccessible::updateAccessibility(&changed);
    }
    // The current record may change while its row stays (the window scrolled): the data
    // link's notifications mark that, without asking the engine where the record is.
    const int row = link.active() ? link.activeRecord() : -1;
    const bool moved =
        row != announced.row || currentColumn != announced.column || std::exchange(announced.recordsMoved, false);
    announced.row = row;
    announced.column = currentColumn;
    if (row < 0 || currentColumn < 0 || !(moved || focusEntered)) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus != view && focus != view->viewport()) return;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(view);
    if (!table || !table->tableInterface()) return;
    const int index = table->indexOfChild(table->tableInterface()->cellAt(row, currentColumn));
    QAccessibleEvent selection(view, QAccessible::SelectionAdd);
    selection.setChild(index);
    QAccessible::updateAccessibility(&selection);
    QAccessibleEvent focusEvent(view, QAccessible::Focus);
    focusEvent.setChild(index);
    QAccessible::updateAccessibility(&focusEvent);
}
