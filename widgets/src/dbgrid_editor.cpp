// dbgrid_editor.cpp — the cell editor: a frameless line editor laid over the current cell.
// It opens on F2, Enter, a click on the current cell or a typed character, and stays open
// with dgAlwaysShowEditor. Before any key that would change its text, the field must accept
// the change: a character the field rejects is dropped with a beep; a change to a cell that
// cannot be edited (read-only, large object, bytes, structured types, a table that cannot be
// modified) is dropped silently, and the table does not enter edit state. Typed text reaches
// the field only through storeEditorText() (Enter, moving, leaving the grid, a post).
#include "dbgrid_p.h"

#include <widgets/dialogs.h>

#include <QKeyEvent>
#include <QKeySequence>

namespace {

// Keys that change a line editor's text without typing a character.
bool changesText(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Backspace: case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    static const QKeySequence::StandardKey kEditing[] = {
        QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
        QKeySequence::DeleteEndOfWord, QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
    };
    for (QKeySequence::StandardKey k : kEditing)
        if (event->matches(k)) return true;
    // Shift+Delete cuts and Shift+Insert pastes on every desktop.
    return (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier);
}

bool typesText(const QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

namespace grid_detail {

bool isTextEditableType(TFieldType type) {
    switch (type) {
    case ftBytes: case ftVarBytes: case ftUnknown:
        return false;
    default:
        break;
    }
    if (type >= ftBlob && type <= ftCursor) return false;
    if (type >= ftADT && type <= ftDataSet) return false;
    return true;
}

bool isNumericType(TFieldType type) {
    switch (type) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftFloat: case ftCurrency: case ftBCD:
        return true;
    default:
        return false;
    }
}

CellEditor::CellEditor(TDBGrid::Private* grid, QWidget* parent)
    : QLineEdit(parent), grid_(grid) {
    setFrame(false);
    setContextMenuPolicy(Qt::NoContextMenu);   // paste and cut go through the key rules only
    setAcceptDrops(false);
    setDragEnabled(false);
}

void CellEditor::keyPressEvent(QKeyEvent* event) { grid_->editorKeyPress(event); }

// Tab and Shift+Tab go to the grid's cell moves with dgTabs, not to the focus chain.
bool CellEditor::event(QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && grid_->options.contains(dgTabs)) {
            grid_->keyPress(key);
            return true;
        }
    }
    return QLineEdit::event(event);
}

void CellEditor::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    grid_->view->viewport()->update();
}

void CellEditor::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    grid_->view->viewport()->update();
}

}  // namespace grid_detail

bool TDBGrid::Private::canEditShow() const {
    return link.active() && options.contains(dgEditing) && !options.contains(dgRowSelect)
           && q->selectedField() != nullptr && view->isEnabled();
}

bool TDBGrid::Private::canEditModify() {
    TField* f = q->selectedField();
    if (!f || !options.contains(dgEditing) || link.readOnly()) return false;
    if (!grid_detail::isTextEditableType(f->dataType()) || !f->canModify()) return false;
    if (!link.editing()) link.edit();   // AutoEdit: may raise (a locked record, say)
    return link.editing();
}

void TDBGrid::Private::placeEditor() {
    if (!editorOpen) return;
    const QRect cell = cellRect(currentColumn, link.active() ? link.activeRecord() : -2);
    if (cell.isEmpty()) {
        editor->hide();
        return;
    }
    editor->setGeometry(cell.adjusted(0, 0, -lineWidth(dgColLines), -lineWidth(dgRowLines)));
    editor->setAlignment(q->selectedField()
                                 && grid_detail::isNumericType(q->selectedField()->dataType())
                             ? Qt::AlignRight | Qt::AlignVCenter
                             : Qt::AlignLeft | Qt::AlignVCenter);
    editor->setTextMargins(2, 0, 2, 0);
    if (!editor->isVisible()) editor->show();
}

void TDBGrid::Private::loadEditorText() {
    TField* f = q->selectedField();
    QString text;
    if (f && link.active() && link.recordCount() > 0)
        text = grid_detail::isTextEditableType(f->dataType()) ? f->editText() : f->displayText();
    editor->setText(text);   // also clears isModified()
    editor->setModified(false);
}

// Made on first use: a grid that is only browsed never pays for a line editor.
grid_detail::CellEditor* TDBGrid::Private::cellEditor() {
    if (!editor) {
        editor = new grid_detail::CellEditor(this, view->viewport());
        editor->hide();
    }
    return editor;
}

bool TDBGrid::Private::hasTypedText() const { return editor && editor->isModified(); }

void TDBGrid::Private::showEditor(bool selectAll) {
    if (!canEditShow()) return;
    cellEditor();
    const bool wasFocused = hasGridFocus();
    if (!editorOpen) {
        editorOpen = true;
        loadEditorText();
    }
    placeEditor();
    if (selectAll) editor->selectAll();
    else editor->end(false);
    if (wasFocused) editor->setFocus(Qt::OtherFocusReason);   // never steals the focus
    view->viewport()->update();
}

void TDBGrid::Private::hideEditor() {
    if (!editorOpen) return;
    editorOpen = false;
    const bool hadFocus = editor->hasFocus();
    editor->hide();
    editor->setModified(false);
    if (hadFocus) view->setFocus(Qt::OtherFocusReason);
    view->viewport()->update();
}

// Keeps the editor where it belongs after the grid changed: open with dgAlwaysShowEditor
// while the grid has the focus, over the current cell, hidden when that cell is out of view.
void TDBGrid::Private::syncEditor() {
    if (editorOpen && !canEditShow()) {
        hideEditor();
        return;
    }
    if (!editorOpen && options.contains(dgAlwaysShowEditor) && hasGridFocus() && canEditShow()) {
        showEditor(true);
        return;
    }
    placeEditor();
}

void TDBGrid::Private::storeEditorText() {
    if (destroying) return;
    TField* f = q->selectedField();
    if (!f || !hasTypedText() || !link.editing() || storing) return;
    storing = true;
    try {
        f->setText(editor->text());
    } catch (...) {
        storing = false;
        throw;
    }
    storing = false;
    editor->setModified(false);
}

// canEditModify() for a key about to change the text. Starting the edit re-reads the
// record, which reloads the editor; the selection the key is meant to replace is kept.
bool TDBGrid::Private::startEdit() {
    if (link.editing()) return canEditModify();
    const QString text = editor->text();
    const int start = editor->selectionStart();
    const int length = editor->selectionLength();
    const int cursor = editor->cursorPosition();
    if (!canEditModify()) return false;
    if (editor->text() != text) {
        editor->selectAll();   // the record changed underneath: the key replaces it all
    } else if (start >= 0 && length > 0) {
        if (cursor == start) editor->setSelection(start + length, -length);
        else editor->setSelection(start, length);
    } else {
        editor->setCursorPosition(cursor);
    }
    return true;
}

void TDBGrid::Private::editorKeyPress(QKeyEvent* event) {
    if (isGridKey(event)) {
        keyPress(event);
        return;
    }
    TField* f = q->selectedField();
    if (typesText(event)) {
        if (f) {
            for (QChar c : event->text()) {
                if (!f->isValidChar(c)) {
                    beep();
                    event->accept();
                    return;
                }
            }
        }
        if (!startEdit()) {
            event->accept();
            return;
        }
    } else if (changesText(event)) {
        if (!startEdit()) {
            event->accept();
            return;
        }
    }
    const QString before = editor->text();
    editor->editKey(event);
    // A key not foreseen above changed the text of a cell that may not change: undo it.
    if (editor->text() != before && !link.editing()) {
        editor->setText(before);
        editor->setModified(false);
    }
}
