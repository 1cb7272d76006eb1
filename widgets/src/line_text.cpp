// line_text.cpp — see line_text.h.
#include "line_text.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace grid_detail {

namespace {

// Characters of scripts the shaper lays out one glyph per character, left to right:
// Latin (with its Latin-1 and Extended-A/B letters), Greek and Cyrillic. Controls, the soft
// hyphen (which the shaper hides) and combining marks are not among them.
bool isSimpleCharacter(char16_t c) {
    return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0x250 && c != 0xAD) || (c >= 0x370 && c < 0x483) ||
        (c >= 0x48A && c < 0x530);
}

// Shapes `text` as one line in `font`: its glyph runs, and in *advance the line's width.
QList<QGlyphRun> shapeLine(const QString& text, const QFont& font, qreal* advance = nullptr) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (advance) *advance = line.isValid() ? line.horizontalAdvance() : 0;
    return layout.glyphRuns();
}

constexpr std::size_t kMaxPairs = 1 << 16;  // forget all pairs beyond this many
constexpr std::size_t kMaxPending = 4096;  // characters or pairs noted between learnings

}  // namespace

void LineText::setFont(const QFont& font, QPaintDevice* device) {
    const QFont resolved = device ? QFont(font, device) : font;
    const qreal ratio = device ? device->devicePixelRatioF() : 1.0;
    const int dpi = device ? device->logicalDpiY() : 0;
    if (devicePixelRatio_ != 0 && resolved == font_ && ratio == devicePixelRatio_ && dpi == dpi_) return;
    dpi_ = dpi;
    font_ = resolved;
    devicePixelRatio_ = ratio;
    // Decorations and spacing are applied by the text engine, not by glyph runs.
    enabled_ = !font_.underline() && !font_.overline() && !font_.strikeOut() &&
        font_.capitalization() == QFont::MixedCase && font_.wordSpacing() == 0 &&
        (font_.letterSpacing() == 0 ||
         (font_.letterSpacingType() == QFont::PercentageSpacing && font_.letterSpacing() == 100));
    raw_ = QRawFont();
    glyphs_.clear();
    flatGlyphs_.assign(kFlatGlyphs, nullptr);
    flatPairs_.assign((kFlatEnd - kFlatFirst) * (kFlatEnd - kFlatFirst), nullptr);
    forgetPairs();
    runText_.clear();
}

const QRawFont& LineText::primaryFont() {
    if (!raw_.isValid()) {
        // The font the shaper picks for digits, which every text font has.
        const QList<QGlyphRun> runs = shapeLine(QStringLiteral("0"), font_);
        if (!runs.isEmpty()) raw_ = runs[0].rawFont();
    }
    return raw_;
}

const LineText::Glyph& LineText::glyph(char16_t c) {
    auto found = glyphs_.find(c);
    if (found != glyphs_.end()) return found->second;
    Glyph g;
    if (isSimpleCharacter(c)) {
        qreal advance = 0;
        const QList<QGlyphRun> runs = shapeLine(QString(QChar(c)), font_, &advance);
        // A character the shaper took from another font (one the primary font lacks) is not
        // simple.
        if (runs.size() == 1 && runs[0].glyphIndexes().size() == 1 && runs[0].rawFont() == primaryFont()) {
            g.index = runs[0].glyphIndexes()[0];
            g.advance = advance;
            g.simple = true;
        }
    }
    return glyphs_.emplace(c, g).first->second;
}

LineText::Pair LineText::shapePair(char16_t a, char16_t b) {
    Pair p;
    const Glyph ga = glyph(a);
    const Glyph gb = glyph(b);
    if (!ga.simple || !gb.simple) return p;
    const QChar both[2] = {QChar(a), QChar(b)};
    const std::vector<QPointF> at = shapeSimple(QString(both, 2), {ga.index, gb.index});
    if (!at.empty()) {
        p.distance = at[1].x() - at[0].x();
        p.simple = true;
    }
    return p;
}

std::vector<QPointF> LineText::shapeSimple(const QString& text, const std::vector<quint32>& expected) {
    const QList<QGlyphRun> runs = shapeLine(text, font_);
    if (runs.size() != 1 || runs[0].rawFont() != primaryFont()) return {};
    const QList<quint32> indexes = runs[0].glyphIndexes();
    const QList<QPointF> positions = runs[0].positions();
    if (std::size_t(indexes.size()) != expected.size() || positions.size() != indexes.size() ||
        !std::equal(expected.begin(), expected.end(), indexes.begin()))
        return {};
    for (const QPointF& at : positions)
        if (at.y() != positions[0].y()) return {};
    return std::vector<QPointF>(positions.begin(), positions.end());
}

void LineText::learnPairs(const std::vector<quint32>& keys) {
    if (pairs_.size() + keys.size() > kMaxPairs) forgetPairs();
    // All the pairs in one string, a space after each: the shaper is called once, and a
    // pair's kerning changes only its first glyph's advance, so the spaces do not disturb
    // the distances within the pairs.
    QString batch;
    std::vector<quint32> expected;
    bool allSimple = true;
    for (quint32 key : keys) {
        const char16_t a = char16_t(key >> 16), b = char16_t(key & 0xFFFF);
        const Glyph &ga = glyph(a), &gb = glyph(b);
        allSimple = allSimple && ga.simple && gb.simple;
        if (!batch.isEmpty()) {
            batch += QLatin1Char(' ');
            expected.push_back(glyph(u' ').index);
        }
        batch += QChar(a);
        batch += QChar(b);
        expected.push_back(ga.index);
        expected.push_back(gb.index);
    }
    const std::vector<QPointF> at =
        allSimple && glyph(u' ').simple ? shapeSimple(batch, expected) : std::vector<QPointF>{};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Pair p;
        if (!at.empty()) {
            p.distance = at[3 * i + 1].x() - at[3 * i].x();
            p.simple = true;
        } else {
            // Some pair is not two plain glyphs (a ligature, say): find out which, one by one.
            p = shapePair(char16_t(keys[i] >> 16), char16_t(keys[i] & 0xFFFF));
        }
        pairs_.emplace(keys[i], p);
    }
}

const LineText::Glyph* LineText::findGlyph(char16_t c) {
    if (c < kFlatGlyphs && flatGlyphs_[c]) return flatGlyphs_[c];
    const auto found = glyphs_.find(c);
    if (found == glyphs_.end()) return nullptr;
    if (c < kFlatGlyphs) flatGlyphs_[c] = &found->second;
    return &found->second;
}

const LineText::Pair* LineText::findPair(char16_t a, char16_t b) {
    const bool flat = a >= kFlatFirst && a < kFlatEnd && b >= kFlatFirst && b < kFlatEnd;
    const std::size_t slot = flat ? (a - kFlatFirst) * (kFlatEnd - kFlatFirst) + (b - kFlatFirst) : 0;
    if (flat && flatPairs_[slot]) return flatPairs_[slot];
    const auto found = pairs_.find((quint32(a) << 16) | b);
    if (found == pairs_.end()) return nullptr;
    if (flat) flatPairs_[slot] = &found->second;
    return &found->second;
}

void LineText::forgetPairs() {
    pairs_.clear();
    flatPairs_.assign(flatPairs_.size(), nullptr);
}

bool LineText::layout(const QString& text) {
    if (!enabled_) return false;
    if (text == runText_ && !runText_.isEmpty()) return true;
    runText_.clear();  // the buffers below no longer hold it
    const int n = int(text.size());
    runGlyphs_.resize(n);
    runPositions_.resize(n);
    // Characters and pairs not seen before are noted, and the text is drawn by the shaper
    // this time; learnPending() learns them all at once later.
    bool known = true;
    qreal x = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        const Glyph* g = findGlyph(c);
        if (!g) {
            if (!isSimpleCharacter(c)) return false;
            note(pendingChars_, c);
            known = false;
        } else if (!g->simple) {
            return false;
        }
        if (i + 1 < n) {
            const char16_t next = text[i + 1].unicode();
            const Pair* p = findPair(c, next);
            if (!p) {
                note(pendingPairs_, (quint32(c) << 16) | next);
                known = false;
            } else if (!p->simple) {
                return false;
            } else if (known) {
                runGlyphs_[i] = g->index;
                runPositions_[i] = QPointF(x, 0);
                x += p->distance;
            }
        } else if (known) {
            runGlyphs_[i] = g->index;
            runPositions_[i] = QPointF(x, 0);
            x += g->advance;
        }
    }
    if (!known) return false;
    runWidth_ = x;
    runText_ = text;
    return true;
}

template <typename T>
void LineText::note(std::vector<T>& pending, T item) {
    if (pending.size() < kMaxPending && std::find(pending.begin(), pending.end(), item) == pending.end())
        pending.push_back(item);
}

void LineText::learnPending() {
    for (char16_t c : pendingChars_) glyph(c);
    pendingChars_.clear();
    std::vector<quint32> pairs;
    pairs.swap(pendingPairs_);
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [this](quint32 key) { return pairs_.count(key) != 0; }),
                pairs.end());
    if (!pairs.empty()) learnPairs(pairs);
}

qreal LineText::width(const QString& text) {
    if (text.isEmpty()) return 0;
    if (layout(text)) return runWidth_;
    return QFontMetricsF(font_).horizontalAdvance(text);
}

void LineText::draw(QPainter& painter, const QPointF& origin, const QString& text) {
    if (text.isEmpty()) return;
    if (!layout(text)) {
        painter.setFont(font_);
        painter.drawText(origin, text);
        return;
    }
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setRawData(runGlyphs_.data(), runPositions_.data(), int(runGlyphs_.size()));
    painter.drawGlyphRun(origin, run);
}

void LineText::drawInBox(QPainter& painter, const QRect& box, int baseline, const QString& text,
                         Qt::Alignment alignment) {
    if (text.isEmpty()) return;
    const bool fast = layout(text);
    const bool right = alignment & Qt::AlignRight;
    // Whole pixels, as the text engine's integer metrics place text.
    const int width =
        fast || right ? qRound(fast ? runWidth_ : QFontMetricsF(font_).horizontalAdvance(text)) : box.width() + 1;
    const int x = right ? std::max(box.left(), box.right() + 1 - width) : box.left();
    if (fast && width <= box.width()) {
        const QColor colour = painter.pen().color();
        if (!batchGlyphs_.empty() && colour != batchColor_) flush(painter);
        batchColor_ = colour;
        batchGlyphs_.insert(batchGlyphs_.end(), runGlyphs_.begin(), runGlyphs_.end());
        for (const QPointF& at : runPositions_) batchPositions_.push_back(at + QPointF(x, baseline));
        return;
    }
    flush(painter);
    painter.save();
    painter.setClipRect(box, Qt::IntersectClip);
    draw(painter, QPointF(x, baseline), text);
    painter.restore();
}

void LineText::flush(QPainter& painter) {
    if (batchGlyphs_.empty()) return;
    const QPen pen = painter.pen();
    painter.setPen(batchColor_);
    QGlyphRun run;
    run.setRawFont(raw_);
    run.setRawData(batchGlyphs_.data(), batchPositions_.data(), int(batchGlyphs_.size()));
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.setPen(pen);
    batchGlyphs_.clear();
    batchPositions_.clear();
}

}  // namespace grid_detail
