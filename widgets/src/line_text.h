// line_text.h — single lines of cell text, measured and drawn without shaping each string.
//
// A grid repaints a few hundred cells on every scroll step, and Qt shapes every string it
// measures or draws from scratch (itemizing, building a shaper buffer, running the shaper).
// For text in simple left-to-right scripts the shaper's result is, glyph for glyph, the
// character's own glyph moved by pair kerning. LineText learns that once per character and
// once per adjacent pair (by shaping them through Qt, so its kerning and its choice of glyph
// are Qt's; a text with something not yet learnt is drawn by the shaper, and learnPending()
// learns it), then lays out any string of such characters by adding up pair distances, and
// draws it as one glyph run. Everything else, and every string containing a pair that the
// shaper does not render as two plain glyphs (a ligature such as "fi"), a character the font
// lacks or a script that needs real shaping, goes through QPainter::drawText and
// QFontMetrics as before. Both paths put the same pixels on the screen.
#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QString>

#include <unordered_map>
#include <vector>

class QPainter;
class QPaintDevice;

namespace grid_detail {

class LineText {
public:
    /// Measures and draws in `font` as resolved for `device` (the widget painted on).
    /// Forgets what it learnt when the font or the device's density changes.
    void setFont(const QFont& font, QPaintDevice* device);
    const QFont& font() const { return font_; }

    /// The advance width of `text`, as QFontMetricsF::horizontalAdvance gives it.
    qreal width(const QString& text);
    /// Draws `text` with its baseline starting at `origin`, in the painter's pen.
    void draw(QPainter& painter, const QPointF& origin, const QString& text);
    /// Draws `text` on the baseline `baseline` inside `box`, at its left edge or, with
    /// Qt::AlignRight, ending at its right edge (but never starting left of it), clipped to
    /// `box` when it does not fit. Texts that fit are collected and drawn together, one
    /// glyph run per pen colour, by flush(): call it before painting anything over the
    /// boxes, changing the painter's clip or transform, or ending the paint.
    void drawInBox(QPainter& painter, const QRect& box, int baseline, const QString& text, Qt::Alignment alignment);
    /// Draws the texts drawInBox() collected.
    void flush(QPainter& painter);

    /// Whether characters or pairs were met that learnPending() would learn.
    bool hasPending() const { return !pendingChars_.empty() || !pendingPairs_.empty(); }
    /// Learns the characters and pairs met since the last call: a text is drawn by the
    /// shaper until then. One call shapes all the pairs together; a widget calls it after
    /// painting, so that the first paint costs no more than drawing with the shaper.
    void learnPending();

    /// Whether `text` takes the fast path, once what it needs is learnt (for tests).
    bool isFast(const QString& text) {
        if (layout(text)) return true;
        learnPending();
        return layout(text);
    }

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        bool simple = false;  ///< one glyph of the primary font, nothing else
    };
    struct Pair {
        qreal distance = 0;  ///< from the first glyph's origin to the second's
        bool simple = false;  ///< shaped as the two characters' own glyphs
    };

    /// The font the shaper uses for plain text in font_.
    const QRawFont& primaryFont();
    const Glyph& glyph(char16_t c);
    /// What was learnt of a character or pair; null when nothing yet. Latin letters and
    /// printable ASCII pairs are found through flat tables, the rest through the maps.
    const Glyph* findGlyph(char16_t c);
    const Pair* findPair(char16_t a, char16_t b);
    void forgetPairs();
    /// Learns the pairs (first character << 16 | second), shaping them all at once.
    void learnPairs(const std::vector<quint32>& keys);
    /// One pair, shaped on its own.
    Pair shapePair(char16_t a, char16_t b);
    /// The glyph positions of `text` when the shaper renders it in the primary font as
    /// exactly the glyphs `expected` on one baseline; empty otherwise.
    std::vector<QPointF> shapeSimple(const QString& text, const std::vector<quint32>& expected);
    /// Lays `text` out into glyphs_/positions_/width_; false when it needs the shaper.
    bool layout(const QString& text);

    QFont font_;
    qreal devicePixelRatio_ = 0;  ///< 0 until a font is set
    int dpi_ = 0;
    bool enabled_ = false;  ///< the font allows the fast path at all
    QRawFont raw_;  ///< see primaryFont(); invalid until first needed
    std::unordered_map<char16_t, Glyph> glyphs_;
    std::unordered_map<quint32, Pair> pairs_;
    // Shortcuts into the maps (whose elements stay put until cleared).
    static constexpr char16_t kFlatGlyphs = 0x250;
    static constexpr char16_t kFlatFirst = 0x20, kFlatEnd = 0x7F;
    std::vector<const Glyph*> flatGlyphs_ = std::vector<const Glyph*>(kFlatGlyphs);
    std::vector<const Pair*> flatPairs_ = std::vector<const Pair*>((kFlatEnd - kFlatFirst) * (kFlatEnd - kFlatFirst));
    // The last layout, reused between calls to avoid allocating.
    template <typename T>
    static void note(std::vector<T>& pending, T item);
    std::vector<char16_t> pendingChars_;
    std::vector<quint32> pendingPairs_;
    std::vector<quint32> runGlyphs_;
    std::vector<QPointF> runPositions_;
    qreal runWidth_ = 0;
    QString runText_;
    // Texts collected by drawInBox(), in the painter's coordinates, and their colour.
    std::vector<quint32> batchGlyphs_;
    std::vector<QPointF> batchPositions_;
    QColor batchColor_;
};

}  // namespace grid_detail
