// dbgrid_p.h — the grid's insides, shared by its implementation files:
//   dbgrid.cpp          properties, options, the data link's hooks, focus and exit rules
//   dbgrid_columns.cpp  columns: building from fields, widths, geometry, moving, hit tests
//   dbgrid_paint.cpp    painting the title row, indicator column, cells and lines
//   dbgrid_keys.cpp     the key table and the record moves behind it
//   dbgrid_mouse.cpp    clicks, double clicks, title dragging (resize and move)
//   dbgrid_editor.cpp   the cell editor and its character filter
//   dbgrid_scroll.cpp   the vertical (record) and horizontal (column) scroll bars
//   dbgrid_accessible.cpp  the grid as a table for screen readers
//
// The grid never holds records: it sizes its link's buffer window to the visible rows and
// reads row i through link.setActiveRecord(i). The current row is link.activeRecord().
#pragma once

#include <widgets/dbgrid.h>

#include <datasets/dataset.h>
#include <datasets/fields.h>
#include <engine/engine.h>  // engine::Cursor, named by dataset.h

#include "line_text.h"

#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QPixmap>

#include <set>
#include <vector>

class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace grid_detail {

class GridView;
class CellEditor;

/// The grid's connection to its data source; forwards every hook to TDBGrid::Private.
class GridLink : public TDataLink {
public:
    explicit GridLink(TDBGrid::Private* grid) : grid_(grid) {}

protected:
    void activeChanged() override;
    void editingChanged() override;
    void dataSetChanged() override;
    void dataSetScrolled(int distance) override;
    void recordChanged(TField* field) override;
    void layoutChanged() override;
    void updateData() override;
    void focusControl(TField* field, bool* handled) override;
    void operationStarted() override;
    void operationEnded() override;

private:
    TDBGrid::Private* grid_;
};

/// The scroll area the grid paints into; hands its events to TDBGrid::Private.
class GridView : public QAbstractScrollArea {
public:
    explicit GridView(TDBGrid::Private* grid);
    TDBGrid::Private* grid() const { return grid_; }

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override {}

private:
    TDBGrid::Private* grid_;
};

/// The line editor laid over the current cell.
class CellEditor : public QLineEdit {
public:
    CellEditor(TDBGrid::Private* grid, QWidget* parent);
    /// The line editor's own handling of a key, after the grid's rules let it through.
    void editKey(QKeyEvent* event) { QLineEdit::keyPressEvent(event); }
    /// The line editor's own handling of an input-method event, after the grid's rules.
    void baseInputMethodEvent(QInputMethodEvent* event) { QLineEdit::inputMethodEvent(event); }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    TDBGrid::Private* grid_;
};

/// The text's inset on each side of a cell, where the cells draw it and the editor shows it.
inline constexpr int kCellPadding = 3;

/// A key press that types a printable character (no Ctrl, Alt or Meta): the grid opens the
/// editor with it, the open editor inserts it.
bool isTypedCharacter(const QKeyEvent* event);
/// Makes screen readers see grids as tables (once per process).
void installAccessibleFactory();

}  // namespace grid_detail

class TDBGrid::Private {
public:
    struct Column {
        TField* field = nullptr;
        int width = 64;
        bool userSized = false;  ///< sized by the user: kept when fonts or fields change
    };
    /// What lies under a point of the viewport.
    struct Hit {
        enum Kind { Nothing, Corner, Title, Indicator, Cell } kind = Nothing;
        int column = -1;  ///< display order; -1 for the indicator
        int row = -1;  ///< record window index; -1 for the title row
    };
    enum class Drag { None, Pending, Resize, Move };

    explicit Private(TDBGrid* q);
    ~Private();

    TDBGrid* q;
    grid_detail::GridView* view = nullptr;
    grid_detail::CellEditor* editor = nullptr;
    grid_detail::GridLink link;
    TDBGridOptions options;
    QFont titleFont;
    bool titleFontSet = false;

    std::vector<Column> columns;  ///< display order
    int currentColumn = -1;
    int leftColumn = 0;  ///< first data column in view
    /// The columns the title row and horizontal bar were last set to show: the first in
    /// view, then each column's field and width in display order.
    std::vector<std::pair<const TField*, int>> shownColumns;
    int shownLeftColumn = -1;
    int visibleRows = 1;
    bool editorOpen = false;
    bool appended = false;  ///< the current insert was started by Down/Tab at the end
    bool destroying = false;  ///< the grid is being destroyed: hooks do nothing
    bool updatingScrollBars = false;
    std::set<long long> selectedRecords;  ///< dgMultiSelect: record numbers
    QMetaObject::Connection focusConnection;
    grid_detail::LineText lineText;  ///< measures and draws the cells' texts
    bool idleWorkScheduled = false;  ///< see scheduleIdleWork()
    bool numberingPrepared = false;  ///< the dataset was asked to prepare record numbers
    QPixmap indicatorCell;  ///< the indicator cells' background, drawn once
    qint64 indicatorPalette = 0;  ///< the palette it was drawn with

    // What the dataset's notifications asked for, done once when the user action or the
    // dataset operation that caused them ends (at once when none is under way): see act()
    // and flush(). One mechanism for every path: the grid's own keys, clicks and bars, and
    // whatever else drives the dataset (the navigator, program code).
    enum class Reload { None, IfUntyped, Always };
    int actionDepth = 0;  ///< user actions and dataset operations under way
    bool pendingRefresh = false;  ///< scroll bars, editor place, rows
    bool pendingRows = false;  ///< rows only
    Reload pendingReload = Reload::None;

    // Dragging in the title row.
    Drag drag = Drag::None;
    int dragColumn = -1;
    int dragStartX = 0;
    int dragOriginalWidth = 0;
    int dropColumn = -1;

    // --- dbgrid.cpp ---------------------------------------------------------------
    TDataSet* dataSet() const { return link.active() ? link.dataSet() : nullptr; }
    bool hasGridFocus() const;
    bool isGridWidget(const QWidget* w) const;
    void onFocusChanged(QWidget* old, QWidget* now);
    void exitGrid();
    void onActiveChanged();
    void onEditingChanged();
    void onDataSetChanged();
    void onRecordChanged(TField* field);
    void onFocusControl(TField* field, bool* handled);
    /// Runs one user action (a key, a click, a wheel turn, a scroll bar action); what the
    /// dataset notifies meanwhile is done once, by flush(), when the outermost action ends,
    /// also when it raises.
    template <class Action>
    void act(Action&& action);
    /// Ends what act() or a dataset operation began: flushes when it was the outermost.
    void endAction();
    /// Does the pending work now: reloads the editor, then the scroll bars, the editor's
    /// place and the rows.
    void flush();
    /// Reloads the editor now if a notification asked for it (before text goes in).
    void applyPendingReload();
    /// Asks for the editor to show the field's value again (`always`: even over typed text).
    void requestReload(bool always);
    /// Scroll bars, the editor's place and the rows: now, or after the current action.
    void refresh();
    /// Repaints the record rows (not the title row, which records do not change). When the
    /// columns were scrolled sideways, moved or resized since, repaints the title row too and
    /// sets the horizontal bar: titles, cells and bar always show the same columns.
    void updateRows();
    /// Stores typed text into its field through the dataset's update-record step.
    void storeTypedText();
    /// Whether the columns in view changed since the title row and bar were last set; notes
    /// them as set.
    bool takeColumnsChanged();

    // --- dbgrid_columns.cpp ---------------------------------------------------------
    void rebuildColumns();
    int defaultColumnWidth(const TField* field) const;
    int rowHeight() const;
    int titleHeight() const;
    int indicatorWidth() const;
    int dataLeft() const { return options.contains(dgIndicator) ? indicatorWidth() : 0; }
    int dataTop() const { return options.contains(dgTitles) ? titleHeight() : 0; }
    int lineWidth(TDBGridOption which) const { return options.contains(which) ? 1 : 0; }
    int columnLeft(int column) const;  ///< -1 when the column is left of the view
    QRect cellRect(int column, int row) const;
    Hit hitTest(const QPoint& pos) const;
    int lastVisibleColumn() const;
    int maxLeftColumn() const;
    void updateLayout();
    void makeColumnVisible(int column);
    /// The one way the current column changes, whatever the cause (a key, a click, the bars,
    /// a field asking for the focus, a program call, columns rebuilt or moved): makes
    /// `column` (clamped) current and brings it into view; when that changes the current
    /// field while the cell editor is open, the editor is loaded from the new field, so it
    /// never shows one field's text in another's cell. Stores nothing: callers that leave a
    /// cell store its typed text first.
    void setCurrentColumn(int column);
    /// Makes `column` current; stores the editor's text first (may throw).
    void selectColumn(int column);
    void moveColumn(int from, int to);

    // --- dbgrid_paint.cpp -----------------------------------------------------------
    void paint(QPainter& painter, const QRect& exposed);
    QPixmap indicatorGlyph(TDataSetState state) const;
    QString cellText(int column, int row);
    /// After a paint: once the event loop is idle, lineText learns the texts the paint met
    /// and, once per opening, the dataset prepares record numbers.
    void scheduleIdleWork();

    // --- dbgrid_keys.cpp ------------------------------------------------------------
    /// A key, as one action (see act()).
    void keyPress(QKeyEvent* event);
    void handleKey(QKeyEvent* event);
    /// Keys the cell editor hands to the grid instead of editing with them.
    bool isGridKey(const QKeyEvent* event) const;
    /// With dgTabs, Tab and Shift+Tab move between cells instead of the focus: for every
    /// widget of the grid, a press of either goes to the grid's keys here, before Qt's focus
    /// chain sees it. True when `event` was such a press.
    bool interceptTab(QEvent* event);
    bool priorRecord();
    bool nextRecord();
    bool untouchedInsert();
    void moveBy(int distance);
    void typeCharacter(QKeyEvent* event);

    // --- dbgrid_mouse.cpp -----------------------------------------------------------
    /// A press, as one action.
    void mousePress(QMouseEvent* event);
    void handleMousePress(QMouseEvent* event);
    void mouseMove(QMouseEvent* event);
    void mouseRelease(QMouseEvent* event);
    void wheel(QWheelEvent* event);

    // --- dbgrid_editor.cpp ----------------------------------------------------------
    bool canEditShow() const;
    /// Whether the current cell's text can ever be changed: an editable field of a type
    /// edited as text, in a table that can be modified, with dgEditing. Enters no state.
    bool cellCanChange() const;
    /// Whether the current cell may be changed now; asks for edit state (AutoEdit).
    bool canEditModify();
    /// The one gate for every change to the editor's text; `inserted` is the text the
    /// change brings in (empty for deletions). Refuses, with one beep, text holding a
    /// character the field does not accept; refuses silently when the cell cannot change;
    /// else puts the table into edit state (which may raise) and lets the change go ahead.
    bool acceptTextChange(const QString& inserted);
    /// `text` in place of the selection (or at the caret), through the gate.
    bool insertText(const QString& text);
    /// The same at the character position nearest `pos` (editor coordinates).
    bool insertTextAt(const QPoint& pos, const QString& text);
    void editorInputMethod(QInputMethodEvent* event);
    bool startEdit();
    /// The cell editor, made on first use.
    grid_detail::CellEditor* cellEditor();
    /// Text typed into the editor and not yet stored into the field.
    bool hasTypedText() const;
    void showEditor(bool selectAll);
    void hideEditor();
    void placeEditor();
    void loadEditorText();
    /// Stores the editor's typed text into the field (may throw; the text stays). Only the
    /// dataset's update-record step calls it (GridLink::updateData).
    void storeEditorText();
    /// A key the cell editor received, as one action.
    void editorKeyPress(QKeyEvent* event);
    void handleEditorKey(QKeyEvent* event);
    void syncEditor();

    // --- dbgrid_accessible.cpp ------------------------------------------------------
    /// What screen readers were last told: the table's shape and the current cell.
    struct Announced {
        int rows = -1, columns = -1, row = -1, column = -1;
        bool recordsMoved = false;  ///< the dataset scrolled or changed since
    } announced;
    bool accessibleCreated = false;  ///< the grid's accessible table exists (someone asked)
    /// Record rows in view, as the accessible table counts them.
    int accessibleRowCount() const;
    bool isCellEditable(int column) const;
    /// Tells screen readers (when one listens) what changed since the last call: the
    /// table's shape, its data, and the current cell when the grid has the focus (always
    /// when `focusEntered`).
    void announceToAccessibility(bool focusEntered = false);

    // --- dbgrid_scroll.cpp ----------------------------------------------------------
    void updateScrollBars();
    void updateVerticalScrollBar();
    void updateHorizontalScrollBar();
    void verticalAction(int action);
    void verticalReleased();
    void horizontalAction(int action);
    /// Scrolls the columns so that `column` is the first in view (clamped), keeping the
    /// current cell in view by moving it to the nearest column that is.
    void scrollColumnsTo(int column);
};

template <class Action>
void TDBGrid::Private::act(Action&& action) {
    ++actionDepth;
    try {
        action();
    } catch (...) {
        // Show what the failed action left; its error, not a later one, reaches the user.
        if (--actionDepth == 0) {
            try {
                flush();
            } catch (...) {}
        }
        throw;
    }
    endAction();
}
