// dbgrid_paint.cpp — painting: the title row and indicator column as header sections of
// the current style, the indicator glyph on the current row only, the cells' texts
// (numbers right-aligned), the current cell in the highlight colour, and 1-pixel cell lines
// in the style's grid-line colour. Only the rows of the link's buffer window are read,
// through link.setActiveRecord(i), and the active record is restored afterwards.
#include "dbgrid_p.h"

#include <widgets/resources.h>

#include <datasets/errors.h>
#include <datasets/session.h>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTimer>

namespace {

// Restores the link's active record when painting ends, also on an exception.
class ActiveRecordGuard {
public:
    explicit ActiveRecordGuard(TDataLink& link) : link_(link), saved_(link.activeRecord()) {}
    ~ActiveRecordGuard() { link_.setActiveRecord(saved_); }
    ActiveRecordGuard(const ActiveRecordGuard&) = delete;
    ActiveRecordGuard& operator=(const ActiveRecordGuard&) = delete;

private:
    TDataLink& link_;
    int saved_;
};

}  // namespace

void TDBGrid::Private::scheduleIdleWork() {
    const bool numbering = !numberingPrepared && dataSet() && dataSet()->isSequenced();
    if (idleWorkScheduled || (!lineText.hasPending() && !numbering)) return;
    idleWorkScheduled = true;
    QTimer::singleShot(0, view, [this] {
        idleWorkScheduled = false;
        if (Session().waiting()) {
            // A paint during a server call's wait: the idle work comes after it (a timer,
            // which the wait holds off).
            QTimer::singleShot(50, view, [this] { scheduleIdleWork(); });
            return;
        }
        // Texts met for the first time were drawn by the shaper: learn them, so later paints
        // draw them quickly.
        lineText.learnPending();
        // The scroll bar moves by record number: have the first drag as quick as the rest.
        if (!numberingPrepared && dataSet() && dataSet()->isSequenced()) {
            numberingPrepared = true;
            dataSet()->prepareRecordNumbers();
        }
    });
}

QString TDBGrid::Private::cellText(int column, int row) {
    if (!link.active() || column < 0 || column >= int(columns.size()) || row < 0 || row >= link.recordCount())
        return {};
    ActiveRecordGuard guard(link);
    link.setActiveRecord(row);
    return columns[column].field->displayText();
}

// In the colour of the header's text, on whose face the indicator column is drawn.
QPixmap TDBGrid::Private::indicatorGlyph(TDataSetState state) const {
    const qreal pixelRatio = view->devicePixelRatioF();
    const QColor ink = view->palette().color(QPalette::ButtonText);
    struct Cache {
        qreal pixelRatio = 0;
        QRgb ink = 0;
        QPixmap arrow, edit, insert;
    };
    static Cache cache;
    if (cache.pixelRatio != pixelRatio || cache.ink != ink.rgba()) {
        cache.pixelRatio = pixelRatio;
        cache.ink = ink.rgba();
        cache.arrow = inkedGlyph(resourceBitmap(QStringLiteral("DBGARROW"), pixelRatio), ink);
        cache.edit = inkedGlyph(resourceBitmap(QStringLiteral("DBEDIT"), pixelRatio), ink);
        cache.insert = inkedGlyph(resourceBitmap(QStringLiteral("DBINSERT"), pixelRatio), ink);
    }
    switch (state) {
    case dsEdit: return cache.edit;
    case dsInsert: return cache.insert;
    case dsBrowse: return cache.arrow;
    default: return {};
    }
}

void TDBGrid::Private::paint(QPainter& p, const QRect& exposed) {
    const QPalette& pal = view->palette();
    QStyle* style = view->style();
    const QRect area = view->viewport()->rect();
    p.fillRect(exposed, pal.base());

    QStyleOption lineOption;
    lineOption.initFrom(view);
    const QColor lineColor =
        QColor::fromRgba(static_cast<QRgb>(style->styleHint(QStyle::SH_Table_GridLineColor, &lineOption, view)));

    const bool focused = hasGridFocus() || options.contains(dgAlwaysShowSelection);
    const int rh = rowHeight();
    const int top = dataTop();
    const int colLine = lineWidth(dgColLines);
    const int rowLine = lineWidth(dgRowLines);

    // Header sections: the title row, and the indicator cells down the left.
    auto drawSection = [&](const QRect& r, const QString& text, const QFont& font) {
        QStyleOptionHeader opt;
        opt.initFrom(view);
        opt.rect = r;
        opt.text = text;
        opt.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        opt.state |= QStyle::State_Raised;
        opt.orientation = Qt::Horizontal;
        opt.position = QStyleOptionHeader::Middle;
        p.save();
        p.setFont(font);
        style->drawControl(QStyle::CE_HeaderSection, &opt, &p, view);
        if (!text.isEmpty()) {
            p.setPen(pal.color(QPalette::ButtonText));
            p.drawText(r.adjusted(grid_detail::kCellPadding, 0, -grid_detail::kCellPadding - 1, 0),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        }
        p.restore();
    };

    if (options.contains(dgTitles)) {
        const QFont tf = q->titleFont();
        const int th = titleHeight();
        if (options.contains(dgIndicator)) drawSection(QRect(0, 0, indicatorWidth(), th), {}, tf);
        int x = dataLeft();
        for (int c = leftColumn; c < int(columns.size()) && x < area.width(); ++c) {
            const QRect r(x, 0, columns[c].width, th);
            if (r.intersects(exposed)) drawSection(r, columns[c].field->displayName(), tf);
            x += columns[c].width;
        }
        // Moving a column: a bar where it will land.
        if (drag == Drag::Move && dropColumn >= 0) {
            const int dx =
                dropColumn <= dragColumn ? columnLeft(dropColumn) : columnLeft(dropColumn) + columns[dropColumn].width;
            if (dx >= 0) p.fillRect(QRect(dx - 1, 0, 3, area.height()), pal.highlight());
        }
    }

    const int rows = link.active() ? std::min(link.recordCount(), visibleRows) : 0;
    if (rows <= 0) return;
    const int current = link.activeRecord();
    const TDataSetState state = link.dataSource() ? link.dataSource()->state() : dsInactive;
    TDataSet* ds = link.dataSet();
    const bool multi = options.contains(dgMultiSelect) && !selectedRecords.empty() && ds->isSequenced();
    long long currentRecNo = -1;
    // A paint cannot report an error: when the engine cannot number the current record now,
    // its row goes unmarked, and the next action that needs the number reports why.
    if (multi) {
        try {
            currentRecNo = ds->recNo();
        } catch (const EDBEngineError&) {}
    }

    ActiveRecordGuard guard(link);
    lineText.setFont(view->font(), view->viewport());
    const QFontMetrics metrics(view->font());
    const int baselineOffset = (rh - rowLine - metrics.height()) / 2 + metrics.ascent();
    int right = dataLeft();
    for (int c = leftColumn; c < int(columns.size()) && right < area.width(); ++c) right += columns[c].width;
    for (int row = 0; row < rows; ++row) {
        const int y = top + row * rh;
        if (y >= exposed.bottom() + 1) break;
        if (y + rh <= exposed.top()) continue;
        if (options.contains(dgIndicator)) {
            const QRect r(0, y, indicatorWidth(), rh);
            // Every indicator cell has the same background: drawn once, then copied.
            const qreal pixelRatio = view->devicePixelRatioF();
            if (indicatorCell.deviceIndependentSize().toSize() != r.size() ||
                indicatorCell.devicePixelRatio() != pixelRatio || indicatorPalette != pal.cacheKey()) {
                indicatorCell = QPixmap(r.size() * pixelRatio);
                indicatorCell.setDevicePixelRatio(pixelRatio);
                indicatorCell.fill(Qt::transparent);
                QPainter cell(&indicatorCell);
                QStyleOptionHeader opt;
                opt.initFrom(view);
                opt.rect = QRect(QPoint(0, 0), r.size());
                opt.state |= QStyle::State_Raised;
                opt.orientation = Qt::Horizontal;
                opt.position = QStyleOptionHeader::Middle;
                style->drawControl(QStyle::CE_HeaderSection, &opt, &cell, view);
                indicatorPalette = pal.cacheKey();
            }
            p.drawPixmap(r.topLeft(), indicatorCell);
            if (row == current) {
                const QPixmap glyph = indicatorGlyph(state);
                if (!glyph.isNull()) {
                    const QSizeF size = glyph.deviceIndependentSize();
                    const QPointF at(r.left() + (r.width() - colLine - size.width()) / 2.0,
                                     r.top() + (r.height() - rowLine - size.height()) / 2.0);
                    p.drawPixmap(at.toPoint(), glyph);
                }
            }
        }
        link.setActiveRecord(row);
        const bool rowSelected =
            options.contains(dgRowSelect) && row == current && (focused || options.contains(dgAlwaysShowSelection));
        bool marked = false;
        if (multi) {
            const long long n = currentRecNo + (row - current);
            marked = selectedRecords.count(n) != 0;
        }
        int x = dataLeft();
        for (int c = leftColumn; c < int(columns.size()) && x < area.width(); ++c) {
            const int w = columns[c].width;
            const QRect cell(x, y, w - colLine, rh - rowLine);
            x += w;
            if (!cell.intersects(exposed)) continue;
            const bool isCurrent = row == current && c == currentColumn && focused && !options.contains(dgRowSelect);
            const bool highlighted = isCurrent || rowSelected || marked;
            if (highlighted) {
                const QPalette::ColorGroup group = hasGridFocus() ? QPalette::Active : QPalette::Inactive;
                p.fillRect(cell, pal.brush(group, QPalette::Highlight));
                p.setPen(pal.color(group, QPalette::HighlightedText));
            } else {
                p.setPen(pal.color(QPalette::Text));
            }
            // One line of text at the baseline, clipped to the cell when it does not fit.
            // This is most of what a paint does.
            TField* f = columns[c].field;
            lineText.drawInBox(p, cell.adjusted(grid_detail::kCellPadding, 0, -grid_detail::kCellPadding, 0),
                               cell.top() + baselineOffset, f->displayText(),
                               isNumericType(f->dataType()) ? Qt::AlignRight : Qt::AlignLeft);
        }
    }

    lineText.flush(p);
    scheduleIdleWork();

    // Cell lines, crisp: one device pixel wide at the cell's right and bottom edges, filled
    // as rectangles (much cheaper than stroking lines).
    const qreal hair = 1.0 / view->devicePixelRatioF();
    const int bottom = top + rows * rh;
    if (colLine) {
        int x = dataLeft();
        for (int c = leftColumn; c < int(columns.size()) && x < area.width(); ++c) {
            x += columns[c].width;
            p.fillRect(QRectF(x - 1, top, hair, bottom - top), lineColor);
        }
    }
    if (rowLine) {
        const int width = std::min(right, area.width()) - dataLeft();
        for (int row = 0; row < rows; ++row)
            p.fillRect(QRectF(dataLeft(), top + (row + 1) * rh - 1, width, hair), lineColor);
    }
}
