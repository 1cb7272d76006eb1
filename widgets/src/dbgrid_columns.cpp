// dbgrid_columns.cpp — the grid's columns and geometry: one column per field in field
// order (until the user moves one), default widths that fit the field type's widest value
// in the current locale (text: its size, capped), row and title heights from the fonts, the rectangles of cells, hit tests, and the
// horizontal position (the first data column in view).
#include "dbgrid_p.h"

#include <QFontMetrics>
#include <QScrollBar>

#include <algorithm>

namespace {

constexpr int kMinColumnWidth = 24;
constexpr int kMaxTextChars = 40;  // text wider than this many average characters is clipped

}  // namespace

// Wide enough for the widest value of the field's type as the current locale shows it, and
// for the title. Text fields get their declared size in average characters, up to a cap
// that follows the font; longer text is clipped.
int TDBGrid::Private::defaultColumnWidth(const TField* field) const {
    const QFontMetrics fm(view->font());
    int text = 0;
    const QStringList samples = field->widthSamples();
    for (const QString& sample : samples) text = std::max(text, fm.horizontalAdvance(sample));
    if (samples.isEmpty()) {
        const int chars = std::clamp(field->size() > 0 ? field->size() : 20, 4, kMaxTextChars);
        text = chars * fm.averageCharWidth();
    }
    const QFontMetrics titleMetrics(q->titleFont());
    const int title =
        std::min(titleMetrics.horizontalAdvance(field->displayName()), kMaxTextChars * titleMetrics.averageCharWidth());
    return std::max(std::max(text, title) + 2 * grid_detail::kCellPadding + lineWidth(dgColLines), kMinColumnWidth);
}

void TDBGrid::Private::rebuildColumns() {
    TDataSet* ds = dataSet();
    std::vector<TField*> fields;
    if (ds)
        for (int i = 0; i < ds->fieldCount(); ++i) fields.push_back(ds->field(i));
    auto hasField = [&](const TField* f) { return std::find(fields.begin(), fields.end(), f) != fields.end(); };
    // Columns whose field is still there keep their place (the user may have moved them)
    // and, when the user sized them, their width; new fields follow in field order.
    std::vector<Column> fresh;
    fresh.reserve(fields.size());
    for (const Column& c : columns)
        if (hasField(c.field)) fresh.push_back(c.userSized ? c : Column{c.field, defaultColumnWidth(c.field), false});
    for (TField* f : fields) {
        const bool shown = std::any_of(fresh.begin(), fresh.end(), [f](const Column& c) { return c.field == f; });
        if (!shown) fresh.push_back({f, defaultColumnWidth(f), false});
    }
    const TField* current = q->selectedField();
    columns = std::move(fresh);
    leftColumn = std::clamp(leftColumn, 0, std::max(0, int(columns.size()) - 1));
    int column = 0;
    for (int i = 0; i < int(columns.size()); ++i)
        if (columns[i].field == current) column = i;
    setCurrentColumn(column);
}

int TDBGrid::Private::rowHeight() const { return QFontMetrics(view->font()).height() + 4 + lineWidth(dgRowLines); }

int TDBGrid::Private::titleHeight() const { return QFontMetrics(q->titleFont()).height() + 6 + lineWidth(dgRowLines); }

int TDBGrid::Private::indicatorWidth() const { return 12 + lineWidth(dgColLines); }

int TDBGrid::Private::columnLeft(int column) const {
    if (column < leftColumn || column >= int(columns.size())) return -1;
    int x = dataLeft();
    for (int c = leftColumn; c < column; ++c) x += columns[c].width;
    return x;
}

QRect TDBGrid::Private::cellRect(int column, int row) const {
    const QRect area = view->viewport()->rect();
    int left, width;
    if (column == -1) {
        if (!options.contains(dgIndicator)) return {};
        left = 0;
        width = indicatorWidth();
    } else {
        left = columnLeft(column);
        if (left < 0 || left >= area.width()) return {};
        width = columns[column].width;
    }
    int top, height;
    if (row == -1) {
        if (!options.contains(dgTitles)) return {};
        top = 0;
        height = titleHeight();
    } else {
        if (row < 0 || row >= visibleRows) return {};
        top = dataTop() + row * rowHeight();
        height = rowHeight();
    }
    return QRect(left, top, width, height);
}

TDBGrid::Private::Hit TDBGrid::Private::hitTest(const QPoint& pos) const {
    Hit hit;
    int column = -2;
    if (options.contains(dgIndicator) && pos.x() < indicatorWidth()) {
        column = -1;
    } else {
        int x = dataLeft();
        for (int c = leftColumn; c < int(columns.size()); ++c) {
            if (pos.x() >= x && pos.x() < x + columns[c].width) {
                column = c;
                break;
            }
            x += columns[c].width;
        }
    }
    if (column == -2) return hit;
    hit.column = column;
    if (options.contains(dgTitles) && pos.y() < titleHeight()) {
        hit.kind = column == -1 ? Hit::Corner : Hit::Title;
        return hit;
    }
    const int row = (pos.y() - dataTop()) / rowHeight();
    if (pos.y() < dataTop() || row >= visibleRows) return Hit{};
    hit.row = row;
    hit.kind = column == -1 ? Hit::Indicator : Hit::Cell;
    return hit;
}

int TDBGrid::Private::lastVisibleColumn() const {
    const int width = view->viewport()->width();
    int x = dataLeft();
    int last = leftColumn;
    for (int c = leftColumn; c < int(columns.size()); ++c) {
        x += columns[c].width;
        if (x > width) break;
        last = c;
    }
    return std::min(last, int(columns.size()) - 1);
}

// The largest first column that still lets the last column be seen whole.
int TDBGrid::Private::maxLeftColumn() const {
    const int room = view->viewport()->width() - dataLeft();
    int used = 0;
    int c = int(columns.size()) - 1;
    for (; c >= 0; --c) {
        used += columns[c].width;
        if (used > room) break;
    }
    return std::clamp(c + 1, 0, std::max(0, int(columns.size()) - 1));
}

// Recomputes how many rows fit and hands that to the link as its buffer size, so that the
// dataset reads exactly the rows the grid shows.
void TDBGrid::Private::updateLayout() {
    // Until the view is shown its viewport keeps a provisional size; the frame's inside is
    // what the viewport will get, less the horizontal bar when the columns need one.
    int height = view->viewport()->height();
    if (!view->isVisible()) {
        const QSize inside = view->maximumViewportSize();
        int columnsWidth = dataLeft();
        for (const Column& c : columns) columnsWidth += c.width;
        const int width = inside.width() - view->verticalScrollBar()->sizeHint().width();
        height = inside.height() - (columnsWidth > width ? view->horizontalScrollBar()->sizeHint().height() : 0);
    }
    const int area = height - dataTop();
    visibleRows = std::max(1, area / rowHeight());
    if (link.bufferCount() != visibleRows) link.setBufferCount(visibleRows);
    leftColumn = std::clamp(leftColumn, 0, maxLeftColumn());
    if (currentColumn >= 0) makeColumnVisible(currentColumn);
    placeEditor();
}

void TDBGrid::Private::makeColumnVisible(int column) {
    if (column < 0 || column >= int(columns.size())) return;
    if (column < leftColumn) {
        leftColumn = column;
    } else {
        while (leftColumn < column && lastVisibleColumn() < column) ++leftColumn;
    }
    leftColumn = std::min(leftColumn, std::max(column, maxLeftColumn()));
}

void TDBGrid::Private::setCurrentColumn(int column) {
    const TField* before = q->selectedField();
    currentColumn = columns.empty() ? -1 : std::clamp(column, 0, int(columns.size()) - 1);
    makeColumnVisible(currentColumn);
    if (editorOpen && q->selectedField() != before) loadEditorText();
}

void TDBGrid::Private::selectColumn(int column) {
    if (columns.empty()) return;
    column = std::clamp(column, 0, int(columns.size()) - 1);
    if (column == currentColumn) return;
    // Leaving a cell stores what was typed into it; a value that does not convert keeps
    // the grid on the cell (the error propagates to the application object).
    storeTypedText();
    setCurrentColumn(column);
    refresh();
}

// The current cell keeps its field, wherever that column goes; the moved column is brought
// into view after it, so that it cannot vanish behind the current one.
void TDBGrid::Private::moveColumn(int from, int to) {
    const int n = int(columns.size());
    if (from < 0 || from >= n || to < 0 || to >= n || from == to) return;
    const TField* current = q->selectedField();
    Column moving = columns[from];
    columns.erase(columns.begin() + from);
    columns.insert(columns.begin() + to, moving);
    for (int i = 0; i < n; ++i)
        if (columns[i].field == current) setCurrentColumn(i);
    updateLayout();
    makeColumnVisible(to);
    refresh();
}
