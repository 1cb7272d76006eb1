// dbgrid_scroll.cpp — the scroll bars.
//
// Vertical, when the dataset numbers its records (isSequenced()): proportional. The bar
// spans records 1 .. recordCount + visibleRows - 1 with a page of visibleRows, and its
// position is the current record's number; in Qt's terms minimum 1, maximum recordCount
// (Qt's maximum is the last position, the page adds the rest), pageStep visibleRows. While a
// record is inserted the position is left alone. Dragging the thumb moves to that record
// number as the thumb moves, without waiting for a server (requestRecNo): one position is on
// its way at a time, its rows painted when they come, and then the thumb's latest goes, those
// it passed meanwhile never asked for; let go, the thumb's last position goes at once
// (hurryRecNo). The bar is left alone while a move is pending, so the thumb stays where it
// was let go until its rows are in.
// Otherwise: five positions, 0 at the beginning, 4 at the end, 2 anywhere else; dragging
// to either end goes to the first or last record when the thumb is let go.
// Arrows scroll the window by a row, the trough by a page, in both modes.
//
// Horizontal: one position per column; the value is the first data column in view. The
// bar is set wherever the columns scroll (updateRows()), so titles, cells and bar agree.
#include "dbgrid_p.h"

#include <QScrollBar>

#include <climits>

namespace {

// Sets the bar without running the grid's reaction to user actions.
class ScrollBarUpdate {
public:
    explicit ScrollBarUpdate(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~ScrollBarUpdate() { flag_ = old_; }
    ScrollBarUpdate(const ScrollBarUpdate&) = delete;
    ScrollBarUpdate& operator=(const ScrollBarUpdate&) = delete;

private:
    bool& flag_;
    bool old_;
};

// Sets a bar's steps only when they change: setting them, even to the same values, repaints
// the bar.
void setSteps(QScrollBar* bar, int single, int page) {
    if (bar->singleStep() != single) bar->setSingleStep(single);
    if (bar->pageStep() != page) bar->setPageStep(page);
}

}  // namespace

void TDBGrid::Private::updateScrollBars() {
    updateVerticalScrollBar();
    updateHorizontalScrollBar();
}

void TDBGrid::Private::updateVerticalScrollBar() {
    QScrollBar* bar = view->verticalScrollBar();
    ScrollBarUpdate guard(updatingScrollBars);
    TDataSet* ds = dataSet();
    if (!ds) {
        bar->setRange(0, 0);
        return;
    }
    if (ds->isSequenced()) {
        if (ds->state() == dsInsert || ds->recNoPending()) return;
        const long long count = std::min<long long>(ds->recordCount(), INT_MAX);
        bar->setRange(1, int(std::max<long long>(1, count)));
        setSteps(bar, 1, visibleRows);
        if (!bar->isSliderDown()) {
            const long long n = ds->recNo();
            bar->setValue(int(std::clamp<long long>(n, 1, std::max<long long>(1, count))));
        }
    } else {
        bar->setRange(0, 4);
        setSteps(bar, 1, 1);
        if (!bar->isSliderDown()) bar->setValue(ds->bof() ? 0 : ds->eof() ? 4 : 2);
    }
}

void TDBGrid::Private::verticalAction(int action) {
    if (updatingScrollBars) return;
    TDataSet* ds = dataSet();
    if (!ds) return;
    QScrollBar* bar = view->verticalScrollBar();
    bool stepped = true;
    // One action: the move's notifications are shown once, when it is over.
    act([&] {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: moveBy(-link.activeRecord() - 1); break;
        case QAbstractSlider::SliderSingleStepAdd: moveBy(link.recordCount() - link.activeRecord()); break;
        case QAbstractSlider::SliderPageStepSub: moveBy(-visibleRows); break;
        case QAbstractSlider::SliderPageStepAdd: moveBy(visibleRows); break;
        case QAbstractSlider::SliderToMinimum: ds->first(); break;
        case QAbstractSlider::SliderToMaximum: ds->last(); break;
        case QAbstractSlider::SliderMove:  // the thumb stays under the mouse (see updateVerticalScrollBar)
            if (ds->isSequenced() && bar->isSliderDown()) ds->requestRecNo(bar->sliderPosition());
            stepped = false;
            break;
        default: stepped = false; break;
        }
    });
    if (!stepped) return;
    // The bar applies the slider position after this signal: make it the record's (the
    // value the action's refresh set, or the old one when the move went nowhere).
    ScrollBarUpdate guard(updatingScrollBars);
    bar->setSliderPosition(bar->value());
}

void TDBGrid::Private::verticalReleased() {
    TDataSet* ds = dataSet();
    if (!ds) return;
    QScrollBar* bar = view->verticalScrollBar();
    if (ds->isSequenced()) ds->hurryRecNo();  // where the thumb was let go, without a wait first
    if (!ds->isSequenced()) {
        if (bar->sliderPosition() <= bar->minimum())
            ds->first();
        else if (bar->sliderPosition() >= bar->maximum())
            ds->last();
    }
    updateVerticalScrollBar();
}

void TDBGrid::Private::updateHorizontalScrollBar() {
    QScrollBar* bar = view->horizontalScrollBar();
    ScrollBarUpdate guard(updatingScrollBars);
    const int maxLeft = maxLeftColumn();
    bar->setRange(0, maxLeft);
    setSteps(bar, 1, std::max(1, lastVisibleColumn() - leftColumn + 1));
    bar->setValue(leftColumn);
    bar->setSliderPosition(leftColumn);
}

void TDBGrid::Private::horizontalAction(int action) {
    if (updatingScrollBars || action == QAbstractSlider::SliderNoAction) return;
    scrollColumnsTo(view->horizontalScrollBar()->sliderPosition());
}

void TDBGrid::Private::scrollColumnsTo(int column) {
    leftColumn = std::clamp(column, 0, maxLeftColumn());
    // Keep the current cell in view: move it to the nearest column that is.
    if (currentColumn >= 0 && !options.contains(dgRowSelect)) {
        const int last = lastVisibleColumn();
        if (currentColumn < leftColumn || currentColumn > last) {
            const int keepLeft = leftColumn;
            selectColumn(currentColumn < leftColumn ? leftColumn : last);
            leftColumn = keepLeft;
        }
    }
    placeEditor();
    updateRows();
}
