// dbgrid_editor.cpp — the cell editor: a frameless line editor laid over the current cell.
// It opens on F2, Enter, a click on the current cell or a typed character, and stays open
// with dgAlwaysShowEditor.
//
// Every way text enters or leaves the editor passes one gate, acceptTextChange(): typed
// characters, input-method commits (and their replacements of text around the caret), paste
// by key, by the selection clipboard (middle click) and by the editor's context menu, drops,
// cut, delete, backspace, undo and redo. The gate refuses text holding a character the field
// does not accept (one beep for the whole text), and refuses silently a change to a cell that
// cannot change (read-only field or link, large object, bytes, structured types, a table that
// cannot be modified); otherwise it puts the table into edit state first (AutoEdit). The
// editor is read-only while its cell cannot change, so a path Qt might add later is closed
// too. Typed text reaches the field only through storeEditorText(), which the dataset's
// update-record step calls (Enter, moving, leaving the grid, a post).
#include "dbgrid_p.h"

#include <widgets/dialogs.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

namespace {

// Keys that change a line editor's text without typing a character.
bool changesText(const QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return true;
    default: break;
    }
    static const QKeySequence::StandardKey kEditing[] = {
        QKeySequence::Cut,
        QKeySequence::Undo,
        QKeySequence::Redo,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::DeleteCompleteLine,
    };
    for (QKeySequence::StandardKey k : kEditing)
        if (event->matches(k)) return true;
    return false;
}

// Ctrl+V, and Shift+Insert on every desktop.
bool pastes(const QKeyEvent* event) {
    return event->matches(QKeySequence::Paste) ||
        (event->key() == Qt::Key_Insert && event->modifiers() == Qt::ShiftModifier);
}

}  // namespace

namespace grid_detail {

CellEditor::CellEditor(TDBGrid::Private* grid, QWidget* parent) : QLineEdit(parent), grid_(grid) {
    setFrame(false);
    setAutoFillBackground(true);  // opaque: its repaints do not repaint the cells beneath
    setAcceptDrops(true);
    setDragEnabled(false);
}

void CellEditor::inputMethodEvent(QInputMethodEvent* event) {
    grid_->act([&] { grid_->editorInputMethod(event); });
}

// A middle click pastes the selection clipboard where it lands, through the gate.
void CellEditor::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::MiddleButton) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection())
        grid_->insertTextAt(event->position().toPoint(), clipboard->text(QClipboard::Selection));
}

void CellEditor::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasText() && grid_->cellCanChange())
        event->acceptProposedAction();
    else
        event->ignore();
}

void CellEditor::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasText() && grid_->cellCanChange()) {
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void CellEditor::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasText()) {
        event->ignore();
        return;
    }
    // Copied, never moved: the source keeps its text whether the cell takes it or not.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    grid_->insertTextAt(event->position().toPoint(), event->mimeData()->text());
    setFocus(Qt::MouseFocusReason);
}

// The line editor's own menu, with every action that changes the text behind the gate.
void CellEditor::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool canChange = grid_->cellCanChange();
    const bool selected = hasSelectedText();
    auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled, auto run) {
        QAction* action = menu->addAction(text, this, run);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
        return action;
    };
    add(tr("&Undo"), QKeySequence::Undo, canChange && isUndoAvailable(), [this] {
        if (grid_->acceptTextChange({})) undo();
    });
    add(tr("&Redo"), QKeySequence::Redo, canChange && isRedoAvailable(), [this] {
        if (grid_->acceptTextChange({})) redo();
    });
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, canChange && selected, [this] {
        if (grid_->acceptTextChange({})) cut();
    });
    add(tr("&Copy"), QKeySequence::Copy, selected, [this] { copy(); });
    add(tr("&Paste"), QKeySequence::Paste, canChange && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { grid_->insertText(QGuiApplication::clipboard()->text()); });
    QAction* remove = menu->addAction(tr("Delete"), this, [this] {
        if (grid_->acceptTextChange({})) del();
    });
    remove->setEnabled(canChange && selected);
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, !text().isEmpty(), [this] { selectAll(); });
    menu->popup(event->globalPos());
    event->accept();
}

void CellEditor::keyPressEvent(QKeyEvent* event) { grid_->editorKeyPress(event); }

bool CellEditor::event(QEvent* event) { return grid_->interceptTab(event) || QLineEdit::event(event); }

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
    return link.active() && options.contains(dgEditing) && !options.contains(dgRowSelect) &&
        q->selectedField() != nullptr && view->isEnabled();
}

bool TDBGrid::Private::cellCanChange() const {
    const TField* f = q->selectedField();
    const TDataSet* ds = dataSet();
    return f && ds && options.contains(dgEditing) && !link.readOnly() && ds->canModify() &&
        isTextEditableType(f->dataType()) && f->canModify();
}

bool TDBGrid::Private::canEditModify() {
    if (!cellCanChange()) return false;
    if (!link.editing()) link.edit();  // AutoEdit: may raise (a locked record, say)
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
    // Set only on change: each setter repaints, and the margins ask for a new layout.
    const Qt::Alignment alignment = q->selectedField() && isNumericType(q->selectedField()->dataType())
        ? Qt::AlignRight | Qt::AlignVCenter
        : Qt::AlignLeft | Qt::AlignVCenter;
    if (editor->alignment() != alignment) editor->setAlignment(alignment);
    // The line editor insets its text by a margin of its own, and at the right by two
    // pixels more (room for the caret). The margins make the insets the cells' padding, so
    // that the text stays where the cell drew it (at the right the margin is negative).
    constexpr int kEditorInsetLeft = 2;
    constexpr int kEditorInsetRight = 4;
    const QMargins margins(grid_detail::kCellPadding - kEditorInsetLeft, 0,
                           grid_detail::kCellPadding - kEditorInsetRight, 0);
    if (editor->textMargins() != margins) editor->setTextMargins(margins);
    if (!editor->isVisible()) editor->show();
}

void TDBGrid::Private::loadEditorText() {
    TField* f = q->selectedField();
    QString text;
    if (f && link.active() && link.recordCount() > 0)
        text = isTextEditableType(f->dataType()) ? f->editText() : f->displayText();
    editor->setText(text);  // also clears isModified()
    editor->setModified(false);
    editor->setReadOnly(!cellCanChange());
    // Screen readers name the editor after the field it edits, as the column's title does.
    editor->setAccessibleName(f ? f->displayName() : QString());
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
    if (selectAll)
        editor->selectAll();
    else
        editor->end(false);
    if (wasFocused) editor->setFocus(Qt::OtherFocusReason);  // never steals the focus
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
    if (!f || !hasTypedText() || !link.editing()) return;
    if (!cellCanChange()) {
        // The gate lets no text into such a cell; should any get there, it is not data.
        loadEditorText();
        return;
    }
    f->setText(editor->text());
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
    applyPendingReload();  // the edit re-read the record: show it before the change
    if (editor->text() != text) {
        editor->selectAll();  // the record changed underneath: the key replaces it all
    } else if (start >= 0 && length > 0) {
        if (cursor == start)
            editor->setSelection(start + length, -length);
        else
            editor->setSelection(start, length);
    } else {
        editor->setCursorPosition(cursor);
    }
    return true;
}

bool TDBGrid::Private::acceptTextChange(const QString& inserted) {
    if (!editorOpen) return false;
    if (const TField* f = q->selectedField()) {
        for (QChar c : inserted) {
            if (!f->isValidChar(c)) {
                beep();
                return false;
            }
        }
    }
    return startEdit();
}

bool TDBGrid::Private::insertText(const QString& text) {
    if (text.isEmpty() && !editor->hasSelectedText()) return false;
    if (!acceptTextChange(text)) return false;
    editor->insert(text);  // replaces the selection; marks the text as typed
    return true;
}

bool TDBGrid::Private::insertTextAt(const QPoint& pos, const QString& text) {
    if (!editorOpen) return false;
    editor->deselect();
    editor->setCursorPosition(editor->cursorPositionAt(pos));
    return insertText(text);
}

// A commit (with the text it replaces around the caret) changes the text and passes the
// gate whole; a refused commit still ends the composition. A composition in progress is
// shown only where its text could go in.
void TDBGrid::Private::editorInputMethod(QInputMethodEvent* event) {
    const bool changes = !event->commitString().isEmpty() || event->replacementLength() > 0;
    bool allowed = true;
    if (changes) {
        allowed = acceptTextChange(event->commitString());
    } else if (!event->preeditString().isEmpty()) {
        const TField* f = q->selectedField();
        allowed = cellCanChange() &&
            std::all_of(event->preeditString().begin(), event->preeditString().end(),
                        [f](QChar c) { return f->isValidChar(c); });
    }
    if (allowed) {
        editor->baseInputMethodEvent(event);
        return;
    }
    QInputMethodEvent nothing;  // no preedit, no commit: the composition shows nothing
    editor->baseInputMethodEvent(&nothing);
    event->accept();
}

void TDBGrid::Private::editorKeyPress(QKeyEvent* event) {
    act([&] { handleEditorKey(event); });
}

void TDBGrid::Private::handleEditorKey(QKeyEvent* event) {
    if (isGridKey(event)) {
        keyPress(event);
        return;
    }
    event->accept();
    if (grid_detail::isTypedCharacter(event)) {
        insertText(event->text());
        return;
    }
    if (pastes(event)) {
        insertText(QGuiApplication::clipboard()->text());
        return;
    }
    if (changesText(event) && !acceptTextChange({})) return;
    const QString before = editor->text();
    editor->editKey(event);
    // A key not foreseen above changed the text of a cell that may not change: undo it.
    if (editor->text() != before && !(link.editing() && cellCanChange())) {
        editor->setText(before);
        editor->setModified(false);
    }
}
