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

enum class KeyAction {
    PriorRecord, NextRecord, PageUp, PageDown, PriorColumn, NextColumn, Home, End,
    NextCell, PriorCell, ShowEditor, Enter, Escape, Insert, FirstRecord, LastRecord,
    FirstVisibleRow, LastVisibleRow, FirstColumn, LastColumn, DeleteRecord,
    ExtendUp, ExtendDown,
};

struct KeyRule {
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;

const KeyRule kKeyTable[] = {
    {Qt::Key_Up, kNone, KeyAction::PriorRecord},
    {Qt::Key_Down, kNone, KeyAction::NextRecord},
    {Qt::Key_Up, kShift, KeyAction::ExtendUp},
    {Qt::Key_Down, kShift, KeyAction::ExtendDown},
    {Qt::Key_PageUp, kNone, KeyAction::PageUp},
    {Qt::Key_PageDown, kNone, KeyAction::PageDown},
    {Qt::Key_Left, kNone, KeyAction::PriorColumn},
    {Qt::Key_Right, kNone, KeyAction::NextColumn},
    {Qt::Key_Home, kNone, KeyAction::Home},
    {Qt::Key_End, kNone, KeyAction::End},
    {Qt::Key_Tab, kNone, KeyAction::NextCell},
    {Qt::Key_Backtab, kShift, KeyAction::PriorCell},
    {Qt::Key_Backtab, kNone, KeyAction::PriorCell},
    {Qt::Key_F2, kNone, KeyAction::ShowEditor},
    {Qt::Key_Return, kNone, KeyAction::Enter},
    {Qt::Key_Enter, kNone, KeyAction::Enter},
    {Qt::Key_Escape, kNone, KeyAction::Escape},
    {Qt::Key_Insert, kNone, KeyAction::Insert},
    {Qt::Key_Home, kCtrl, KeyAction::FirstRecord},
    {Qt::Key_End, kCtrl, KeyAction::LastRecord},
    {Qt::Key_Up, kCtrl, KeyAction::FirstVisibleRow},
    {Qt::Key_PageUp, kCtrl, KeyAction::FirstVisibleRow},
    {Qt::Key_Down, kCtrl, KeyAction::LastVisibleRow},
    {Qt::Key_PageDown, kCtrl, KeyAction::LastVisibleRow},
    {Qt::Key_Left, kCtrl, KeyAction::FirstColumn},
    {Qt::Key_Right, kCtrl, KeyAction::LastColumn},
    {Qt::Key_Delete, kCtrl, KeyAction::DeleteRecord},
};

const KeyRule* findRule(const QKeyEvent* event) {
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    for (const KeyRule& rule : kKeyTable)
        if (rule.key == event->key() && rule.modifiers == mods) return &rule;
    return nullptr;
}

}  // namespace

bool grid_detail::isTypedCharacter(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool TDBGrid::Private::interceptTab(QEvent* event) {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab) || !options.contains(dgTabs))
        return false;
    keyPress(key);
    return true;
}

bool TDBGrid::Private::isGridKey(const QKeyEvent* event) const {
    const KeyRule* rule = findRule(event);
    if (!rule) return false;
    switch (rule->action) {
    case KeyAction::PriorColumn:   // Left / Right move in the text until its edge
        return editor->cursorPosition() == 0 && !editor->hasSelectedText();
    case KeyAction::NextColumn:
        return editor->cursorPosition() == editor->text().size() && !editor->hasSelectedText();
    // Home / End move in the text; under the always-open editor, which the grid cannot be
    // without, they act as the grid's keys once the caret is at that edge.
    case KeyAction::Home:
        return options.contains(dgAlwaysShowEditor) && editor->cursorPosition() == 0
               && !editor->hasSelectedText();
    case KeyAction::End:
        return options.contains(dgAlwaysShowEditor)
               && editor->cursorPosition() == editor->text().size() && !editor->hasSelectedText();
    case KeyAction::NextCell:
    case KeyAction::PriorCell:
        return options.contains(dgTabs);
    default:
        return true;
    }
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
    ds->moveBy(distance);   // stores typed text first, in its post-or-cancel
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
        if (appended) return false;   // already on a fresh record at the end
        ds->cancel();                 // back on the record the insert stood before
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

void TDBGrid::Private::typeCharacter(QKeyEvent* event) {
    if (!canEditShow()) return;
    showEditor(true);
    if (editorOpen) editorKeyPress(event);
}

void TDBGrid::Private::keyPress(QKeyEvent* event) {
    act([&] { handleKey(event); });
}

void TDBGrid::Private::handleKey(QKeyEvent* event) {
    TDataSet* ds = dataSet();
    const KeyRule* rule = findRule(event);
    if (!rule) {
        if (grid_detail::isTypedCharacter(event) && ds) typeCharacter(event);
        else event->ignore();
        return;
    }
    if (!ds) {
        event->ignore();
        return;
    }
    const int lastColumn = int(columns.size()) - 1;
    switch (rule->action) {
    case KeyAction::PriorRecord:
        selectedRecords.clear();
        priorRecord();
        break;
    case KeyAction::NextRecord:
        selectedRecords.clear();
        nextRecord();
        break;
    case KeyAction::ExtendUp:
    case KeyAction::ExtendDown:
        if (options.contains(dgMultiSelect) && ds->isSequenced() && ds->state() == dsBrowse) {
            selectedRecords.insert(ds->recNo());
            moveBy(rule->action == KeyAction::ExtendUp ? -1 : 1);
            selectedRecords.insert(ds->recNo());
            view->viewport()->update();
        } else if (rule->action == KeyAction::ExtendUp) {
            priorRecord();
        } else {
            nextRecord();
        }
        break;
    case KeyAction::PageUp: moveBy(-visibleRows); break;
    case KeyAction::PageDown: moveBy(visibleRows); break;
    case KeyAction::PriorColumn:
        if (options.contains(dgRowSelect)) view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        else selectColumn(currentColumn - 1);
        break;
    case KeyAction::NextColumn:
        if (options.contains(dgRowSelect)) view->horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        else selectColumn(currentColumn + 1);
        break;
    case KeyAction::Home:
        if (columns.size() == 1) ds->first();
        else selectColumn(0);
        break;
    case KeyAction::End:
        if (columns.size() == 1) ds->last();
        else selectColumn(lastColumn);
        break;
    case KeyAction::NextCell:
        if (!options.contains(dgTabs)) { event->ignore(); return; }
        if (currentColumn < lastColumn && !options.contains(dgRowSelect)) selectColumn(currentColumn + 1);
        else if (nextRecord()) selectColumn(0);
        break;
    case KeyAction::PriorCell:
        if (!options.contains(dgTabs)) { event->ignore(); return; }
        if (currentColumn > 0 && !options.contains(dgRowSelect)) selectColumn(currentColumn - 1);
        else if (priorRecord()) selectColumn(lastColumn);
        break;
    case KeyAction::ShowEditor:
        if (canEditShow()) showEditor(false);
        break;
    case KeyAction::Enter: {
        const bool wasOpen = editorOpen;
        storeTypedText();
        if (!wasOpen) showEditor(true);
        else if (options.contains(dgAlwaysShowEditor)) editor->selectAll();
        else hideEditor();
        break;
    }
    case KeyAction::Escape:
        if (editorOpen && editor->isModified()) {
            loadEditorText();   // typed text not yet stored: revert it
        } else if (ds->state() == dsEdit || ds->state() == dsInsert) {
            ds->cancel();
        }
        if (!options.contains(dgAlwaysShowEditor)) hideEditor();
        else loadEditorText();
        break;
    case KeyAction::Insert:
        if (options.contains(dgEditing) && ds->canModify() && !link.readOnly()) {
            ds->insert();
            appended = false;
        }
        break;
    case KeyAction::FirstRecord: ds->first(); break;
    case KeyAction::LastRecord: ds->last(); break;
    case KeyAction::FirstVisibleRow: moveBy(-link.activeRecord()); break;
    case KeyAction::LastVisibleRow: moveBy(link.recordCount() - 1 - link.activeRecord()); break;
    case KeyAction::FirstColumn: selectColumn(0); break;
    case KeyAction::LastColumn: selectColumn(lastColumn); break;
    case KeyAction::DeleteRecord:
        if (!ds->isEmpty() && ds->canModify() && !link.readOnly()
            && (!options.contains(dgConfirmDelete) || confirmDelete()))
            ds->deleteRecord();
        break;
    }
    event->accept();
    refresh();
}
