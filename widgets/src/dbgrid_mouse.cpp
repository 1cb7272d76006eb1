// dbgrid_mouse.cpp — the mouse, and the view widget that receives the grid's events.
//
//   left press on a data cell     store the editor's text, close the editor, make the row
//                                 current (moveBy, with post-or-cancel), then the column
//   left press on the current cell  open the cell editor
//   left press on an indicator    make the row current
//   Ctrl+press (dgMultiSelect)    toggle the row's selection
//   press on the title row        near a column's right edge: resize; elsewhere: drag to
//                                 move the column (both with dgColumnResize)
//   second press of a double click  nothing
//   wheel                          three records per notch
#include "dbgrid_p.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace {

constexpr int kResizeMargin = 3;  // pixels either side of a column's right edge

}  // namespace

namespace grid_detail {

GridView::GridView(TDBGrid::Private* grid) : grid_(grid) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);  // paint() fills what it is given
    viewport()->setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

bool GridView::event(QEvent* event) { return grid_->interceptTab(event) || QAbstractScrollArea::event(event); }

bool GridView::viewportEvent(QEvent* event) {
    if (grid_->interceptTab(event)) return true;  // keys sent to the viewport itself
    if (event->type() == QEvent::Resize) {
        const bool result = QAbstractScrollArea::viewportEvent(event);
        grid_->updateLayout();
        grid_->refresh();
        return result;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void GridView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    grid_->paint(painter, event->rect());
}

void GridView::keyPressEvent(QKeyEvent* event) { grid_->keyPress(event); }
void GridView::mousePressEvent(QMouseEvent* event) { grid_->mousePress(event); }
void GridView::mouseMoveEvent(QMouseEvent* event) { grid_->mouseMove(event); }
void GridView::mouseReleaseEvent(QMouseEvent* event) { grid_->mouseRelease(event); }
void GridView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void GridView::wheelEvent(QWheelEvent* event) { grid_->wheel(event); }

void GridView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    grid_->syncEditor();
    // An editor left open (dgAlwaysShowEditor) takes the keys, and input methods, again.
    if (grid_->editorOpen && grid_->editor->isVisible()) grid_->editor->setFocus(event->reason());
    viewport()->update();
    grid_->announceToAccessibility(true);
}

void GridView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void GridView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        grid_->rebuildColumns();
        grid_->updateLayout();
        grid_->refresh();
    }
}

}  // namespace grid_detail

void TDBGrid::Private::mousePress(QMouseEvent* event) {
    act([&] { handleMousePress(event); });
}

void TDBGrid::Private::handleMousePress(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (!hasGridFocus()) view->setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    const Hit hit = hitTest(pos);
    if (hit.kind == Hit::Title) {
        if (!options.contains(dgColumnResize)) return;
        const int left = columnLeft(hit.column);
        const int rightEdge = left + columns[hit.column].width;
        dragStartX = pos.x();
        if (pos.x() >= rightEdge - kResizeMargin) {
            drag = Drag::Resize;
            dragColumn = hit.column;
        } else if (hit.column > leftColumn && pos.x() < left + kResizeMargin) {
            drag = Drag::Resize;  // the left edge belongs to the column before
            dragColumn = hit.column - 1;
        } else {
            drag = Drag::Pending;
            dragColumn = hit.column;
        }
        dragOriginalWidth = columns[dragColumn].width;
        return;
    }
    if (hit.kind != Hit::Cell && hit.kind != Hit::Indicator) return;
    TDataSet* ds = dataSet();
    if (!ds || hit.row >= link.recordCount()) return;
    const int current = link.activeRecord();

    if (options.contains(dgMultiSelect) && (event->modifiers() & Qt::ControlModifier) && ds->isSequenced() &&
        ds->state() == dsBrowse) {
        const long long n = ds->recNo() + (hit.row - current);
        if (!selectedRecords.erase(n)) selectedRecords.insert(n);
        view->viewport()->update();
        return;
    }
    selectedRecords.clear();

    if (hit.kind == Hit::Cell && hit.row == current && hit.column == currentColumn) {
        if (!editorOpen) showEditor(true);
        return;
    }
    storeTypedText();
    if (!options.contains(dgAlwaysShowEditor)) hideEditor();
    if (hit.row != current) {
        int distance = hit.row - current;
        if (untouchedInsert()) {
            // The inserted row goes away first. After an append the cancel lands on the
            // row above it; after an insert on the row below, and the rows below it move up.
            const bool wasAppend = appended;
            ds->cancel();
            distance = wasAppend    ? hit.row - (current - 1)
                : hit.row < current ? hit.row - current
                                    : hit.row - current - 1;
        }
        if (distance != 0) ds->moveBy(distance);
    }
    if (hit.kind == Hit::Cell) selectColumn(hit.column);
    refresh();
}

void TDBGrid::Private::mouseMove(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    switch (drag) {
    case Drag::None: {
        // Show the sizing cursor over a title's right edge.
        const Hit hit = hitTest(pos);
        bool edge = false;
        if (hit.kind == Hit::Title && options.contains(dgColumnResize)) {
            const int left = columnLeft(hit.column);
            edge = pos.x() >= left + columns[hit.column].width - kResizeMargin ||
                (hit.column > leftColumn && pos.x() < left + kResizeMargin);
        }
        if (edge)
            view->viewport()->setCursor(Qt::SplitHCursor);
        else
            view->viewport()->unsetCursor();
        return;
    }
    case Drag::Resize:
        columns[dragColumn].width = std::max(8, dragOriginalWidth + pos.x() - dragStartX);
        columns[dragColumn].userSized = true;
        updateLayout();
        refresh();
        return;
    case Drag::Pending:
        if (std::abs(pos.x() - dragStartX) < QApplication::startDragDistance()) return;
        drag = Drag::Move;
        view->viewport()->setCursor(Qt::ClosedHandCursor);
        [[fallthrough]];
    case Drag::Move: {
        const Hit hit = hitTest(QPoint(pos.x(), 0));
        if (hit.kind == Hit::Title) dropColumn = hit.column;
        view->viewport()->update();
        return;
    }
    }
}

void TDBGrid::Private::mouseRelease(QMouseEvent* event) {
    event->accept();
    const Drag ended = drag;
    drag = Drag::None;
    view->viewport()->unsetCursor();
    if (ended == Drag::Move && dropColumn >= 0 && dropColumn != dragColumn) moveColumn(dragColumn, dropColumn);
    dropColumn = -1;
    dragColumn = -1;
    view->viewport()->update();
}

// The wheel moves three records a notch; turned sideways (or with Shift held), one column.
void TDBGrid::Private::wheel(QWheelEvent* event) {
    event->accept();
    const QPoint delta = event->angleDelta();
    const bool sideways = delta.x() != 0 || (event->modifiers() & Qt::ShiftModifier);
    const int notches = (delta.x() != 0 ? delta.x() : delta.y()) / 120;
    if (notches == 0) return;
    act([&] {
        if (sideways) {
            scrollColumnsTo(leftColumn - notches);
            return;
        }
        moveBy(-3 * notches);
        refresh();
    });
}
