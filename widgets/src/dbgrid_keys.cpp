// dbgrid_keys.cpp — the keyboard: one table maps a key and its modifiers to an action, and
// each action calls the dataset's record operations.
//
//   Up / Down              prior / next record; leaving an untouched insert cancels it;
//                          Down on the last record appends (dgEditing, can modify), but not
//                          again while on an untouched appended record
//   PgUp / PgDn            back / forward by the visible rows
//   Left / Right           previous / next column
//   Home / End             first / last column; first / last record with one column (in the
//                          cell editor they move in the text; with dgAlwaysShowEditor, at
//                          the text's start / end, they act as here)
//   Tab / Shift+Tab        next / previous cell, wrapping with the Down / Up rules (dgTabs)
//   F2                     open the cell editor
//   Enter                  store the editor's text, then open or close the editor
//   Esc                    revert typed text if there is any, else cancel; close the editor
//   Insert                 insert a record before the current one (dgEditing, can modify)
//   Ctrl+Home / Ctrl+End   first / last record
//   Ctrl+Up, Ctrl+PgUp     first visible row;  Ctrl+Down, Ctrl+PgDn  last visible row
//   Ctrl+Left / Ctrl+Right first / last column
//   Ctrl+Delete            delete the current record (confirmation with dgConfirmDelete)
//   any character          opens the editor and types it (dgEditing)
#include "dbgrid_p.h"

#include <widgets/dialogs.h>

#include <QKeyEvent>
#include <QScrollBar>

namespace {

using Grid = TDBGrid::Private;

// What a key does on the grid.
using KeyAction = void (*)(Grid& grid, TDataSet& ds);
// Whether the key is the grid's now; `inEditor`: pressed in the cell editor, which keeps
// the keys it edits with.
using KeyGate = bool (*)(const Grid& grid, bool inEditor);

struct KeyRule {
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
    KeyGate gate = nullptr;  // null: always the grid's
};

// --- When a key is the grid's -----------------------------------------------------------

bool caretAtStart(const Grid& g) { return g.editor->cursorPosition() == 0 && !g.editor->hasSelectedText(); }
bool caretAtEnd(const Grid& g) {
    return g.editor->cursorPosition() == g.editor->text().size() && !g.editor->hasSelectedText();
}
// Left / Right move in the text until its edge.
bool leftGate(const Grid& g, bool inEditor) { return !inEditor || caretAtStart(g); }
bool rightGate(const Grid& g, bool inEditor) { return !inEditor || caretAtEnd(g); }
// Home / End move in the text; under the always-open editor, which the grid cannot be
// without, they act as the grid's keys once the caret is at that edge.
bool homeGate(const Grid& g, bool inEditor) {
    return !inEditor || (g.options.contains(dgAlwaysShowEditor) && caretAtStart(g));
}
bool endGate(const Grid& g, bool inEditor) {
    return !inEditor || (g.options.contains(dgAlwaysShowEditor) && caretAtEnd(g));
}
// Without dgTabs, Tab and Shift+Tab are not the grid's: they move the focus.
bool tabGate(const Grid& g, bool) { return g.options.contains(dgTabs); }

// --- The actions --------------------------------------------------------------------------

int lastColumnOf(const Grid& g) { return int(g.columns.size()) - 1; }

void priorRecord(Grid& g, TDataSet&) {
    g.selectedRecords.clear();
    g.priorRecord();
}
void nextRecord(Grid& g, TDataSet&) {
    g.selectedRecords.clear();
    g.nextRecord();
}
// Shift+Up / Shift+Down: with dgMultiSelect, in browse state, select the records passed
// over; else as Up / Down (keeping the selection).
void extendBy(Grid& g, TDataSet& ds, int step) {
    if (g.options.contains(dgMultiSelect) && ds.isSequenced() && ds.state() == dsBrowse) {
        g.selectedRecords.insert(ds.recNo());
        g.moveBy(step);
        g.selectedRecords.insert(ds.recNo());
        g.view->viewport()->update();
    } else if (step < 0) {
        g.priorRecord();
    } else {
        g.nextRecord();
    }
}
void extendUp(Grid& g, TDataSet& ds) { extendBy(g, ds, -1); }
void extendDown(Grid& g, TDataSet& ds) { extendBy(g, ds, 1); }
void pageUp(Grid& g, TDataSet&) { g.moveBy(-g.visibleRows); }
void pageDown(Grid& g, TDataSet&) { g.moveBy(g.visibleRows); }
// Left / Right: with dgRowSelect there is no current column, so they scroll sideways.
void columnStep(Grid& g, int step) {
    if (g.options.contains(dgRowSelect))
        g.view->horizontalScrollBar()->triggerAction(step < 0 ? QAbstractSlider::SliderSingleStepSub
                                                              : QAbstractSlider::SliderSingleStepAdd);
    else
        g.selectColumn(g.currentColumn + step);
}
void priorColumn(Grid& g, TDataSet&) { columnStep(g, -1); }
void nextColumn(Grid& g, TDataSet&) { columnStep(g, 1); }
void home(Grid& g, TDataSet& ds) {
    if (g.columns.size() == 1)
        ds.first();
    else
        g.selectColumn(0);
}
void end(Grid& g, TDataSet& ds) {
    if (g.columns.size() == 1)
        ds.last();
    else
        g.selectColumn(lastColumnOf(g));
}
void nextCell(Grid& g, TDataSet&) {
    if (g.currentColumn < lastColumnOf(g) && !g.options.contains(dgRowSelect))
        g.selectColumn(g.currentColumn + 1);
    else if (g.nextRecord())
        g.selectColumn(0);
}
void priorCell(Grid& g, TDataSet&) {
    if (g.currentColumn > 0 && !g.options.contains(dgRowSelect))
        g.selectColumn(g.currentColumn - 1);
    else if (g.priorRecord())
        g.selectColumn(lastColumnOf(g));
}
void showEditor(Grid& g, TDataSet&) {
    if (g.canEditShow()) g.showEditor(false);
}
void enter(Grid& g, TDataSet&) {
    const bool wasOpen = g.editorOpen;
    g.storeTypedText();
    if (!wasOpen)
        g.showEditor(true);
    else if (g.options.contains(dgAlwaysShowEditor))
        g.editor->selectAll();
    else
        g.hideEditor();
}
void escape(Grid& g, TDataSet& ds) {
    if (g.editorOpen && g.editor->isModified()) {
        g.loadEditorText();  // typed text not yet stored: revert it
    } else if (ds.state() == dsEdit || ds.state() == dsInsert) {
        ds.cancel();
    }
    if (!g.options.contains(dgAlwaysShowEditor))
        g.hideEditor();
    else
        g.loadEditorText();
}
void insert(Grid& g, TDataSet& ds) {
    if (g.options.contains(dgEditing) && ds.canModify() && !g.link.readOnly()) {
        ds.insert();
        g.appended = false;
    }
}
void firstRecord(Grid&, TDataSet& ds) { ds.first(); }
void lastRecord(Grid&, TDataSet& ds) { ds.last(); }
void firstVisibleRow(Grid& g, TDataSet&) { g.moveBy(-g.link.activeRecord()); }
void lastVisibleRow(Grid& g, TDataSet&) { g.moveBy(g.link.recordCount() - 1 - g.link.activeRecord()); }
void firstColumn(Grid& g, TDataSet&) { g.selectColumn(0); }
void lastColumn(Grid& g, TDataSet&) { g.selectColumn(lastColumnOf(g)); }
void deleteRecord(Grid& g, TDataSet& ds) {
    if (!ds.isEmpty() && ds.canModify() && !g.link.readOnly() &&
        (!g.options.contains(dgConfirmDelete) || confirmDelete()))
        ds.deleteRecord();
}

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

const KeyRule kKeyTable[] = {
    {Qt::Key_Up, kNone, priorRecord},
    {Qt::Key_Down, kNone, nextRecord},
    {Qt::Key_Up, kShift, extendUp},
    {Qt::Key_Down, kShift, extendDown},
    {Qt::Key_PageUp, kNone, pageUp},
    {Qt::Key_PageDown, kNone, pageDown},
    {Qt::Key_Left, kNone, priorColumn, leftGate},
    {Qt::Key_Right, kNone, nextColumn, rightGate},
    {Qt::Key_Home, kNone, home, homeGate},
    {Qt::Key_End, kNone, end, endGate},
    {Qt::Key_Tab, kNone, nextCell, tabGate},
    {Qt::Key_Backtab, kShift, priorCell, tabGate},
    {Qt::Key_Backtab, kNone, priorCell, tabGate},
    {Qt::Key_F2, kNone, showEditor},
    {Qt::Key_Return, kNone, enter},
    {Qt::Key_Enter, kNone, enter},
    {Qt::Key_Escape, kNone, escape},
    {Qt::Key_Insert, kNone, insert},
    {Qt::Key_Home, kCtrl, firstRecord},
    {Qt::Key_End, kCtrl, lastRecord},
    {Qt::Key_Up, kCtrl, firstVisibleRow},
    {Qt::Key_PageUp, kCtrl, firstVisibleRow},
    {Qt::Key_Down, kCtrl, lastVisibleRow},
    {Qt::Key_PageDown, kCtrl, lastVisibleRow},
    {Qt::Key_Left, kCtrl, firstColumn},
    {Qt::Key_Right, kCtrl, lastColumn},
    {Qt::Key_Delete, kCtrl, deleteRecord},
};

const KeyRule* findRule(const QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    for (const KeyRule& rule : kKeyTable)
        if (rule.key == event->key() && rule.modifiers == mods) return &rule;
    return nullptr;
}

}  // namespace

bool grid_detail::isTypedCharacter(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool TDBGrid::Private::interceptTab(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) || !options.contains(dgTabs)) return false;
    keyPress(key);
    return true;
}

bool TDBGrid::Private::isGridKey(const QKeyEvent* event) const {
    const KeyRule* rule = findRule(event);
    return rule && (!rule->gate || rule->gate(*this, true));
}

// A record whose insert nothing was typed into. Stores the editor's text first, so that
// text typed but not yet stored counts as a change.
bool TDBGrid::Private::untouchedInsert() {
    TDataSet* ds = dataSet();
    if (!ds || ds->state() != dsInsert) return false;
    storeTypedText();
    return !ds->modified();
}

void TDBGrid::Private::moveBy(int distance) {
    TDataSet* ds = dataSet();
    if (!ds || distance == 0) return;
    ds->moveBy(distance);  // stores typed text first, in its post-or-cancel
}

// Up. Returns whether the grid left its row.
bool TDBGrid::Private::priorRecord() {
    TDataSet* ds = dataSet();
    if (!ds) return false;
    if (untouchedInsert()) {
        const bool wasAppend = appended;
        ds->cancel();
        // After an append the cancel lands on the last record, the row above; after an
        // insert it lands on the record below the inserted row, so one more step is needed.
        if (wasAppend) return true;
    }
    return ds->moveBy(-1) != 0;
}

// Down. Returns whether the grid left its row (by moving, appending or cancelling).
bool TDBGrid::Private::nextRecord() {
    TDataSet* ds = dataSet();
    if (!ds) return false;
    if (untouchedInsert()) {
        if (appended) return false;  // already on a fresh record at the end
        ds->cancel();  // back on the record the insert stood before
        return true;
    }
    if (ds->moveBy(1) != 0) return true;
    if (ds->eof() && options.contains(dgEditing) && ds->canModify() && !link.readOnly()) {
        ds->append();
        appended = true;
        return true;
    }
    return false;
}

// A typed character opens the editor with the cell's text selected and replaces it, through
// the editor's insertion (the gate every change to the text passes).
void TDBGrid::Private::typeCharacter(QKeyEvent* event) {
    if (!canEditShow()) return;
    showEditor(true);
    if (!editorOpen) return;
    event->accept();
    insertText(event->text());
}

void TDBGrid::Private::keyPress(QKeyEvent* event) {
    act([&] { handleKey(event); });
}

void TDBGrid::Private::handleKey(QKeyEvent* event) {
    TDataSet* ds = dataSet();
    const KeyRule* rule = findRule(event);
    if (!rule) {
        if (grid_detail::isTypedCharacter(event) && ds)
            typeCharacter(event);
        else
            event->ignore();
        return;
    }
    if (!ds || (rule->gate && !rule->gate(*this, false))) {
        event->ignore();
        return;
    }
    rule->action(*this, *ds);
    event->accept();
    refresh();
}
