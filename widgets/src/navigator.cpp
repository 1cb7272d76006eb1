// navigator.cpp — TDBNavigator: ten push buttons on a bar, their glyphs (the shapes of each
// "DBN_*" pair of images in the palette's button-text colours), the enabling rules
// recomputed from the data link on every change, the equal-width geometry and the record
// operation behind each button.
#include <widgets/navigator.h>

#include <widgets/dialogs.h>
#include <widgets/resources.h>
#include <widgets/strings.h>

#include <datasets/dataset.h>
#include <datasets/errors.h>

#include <QEvent>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace {

constexpr int kMinButtonWidth = 20;
constexpr int kMinButtonHeight = 18;
constexpr QSize kGlyphSize(16, 16);

const char* const kGlyphNames[kNavigateButtonCount] = {
    "DBN_FIRST",  "DBN_PRIOR", "DBN_NEXT", "DBN_LAST",   "DBN_INSERT",
    "DBN_DELETE", "DBN_EDIT",  "DBN_POST", "DBN_CANCEL", "DBN_REFRESH",
};

/// The button's icon, at 1x and 2x: the shapes of the glyph's pair of images (enabled at the
/// left, disabled at the right) in the palette's button-text colour for each state, so that
/// the glyphs read on light and dark buttons alike and look disabled as the palette's
/// disabled text does.
QIcon glyphIcon(TNavigateBtn which, const QPalette& palette) {
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pair = resourceBitmap(QString::fromLatin1(kGlyphNames[which]), ratio);
        if (pair.isNull()) continue;
        const int half = pair.width() / 2;
        auto shape = [&](int left, int width) {
            QPixmap image = pair.copy(left, 0, width, pair.height());
            image.setDevicePixelRatio(pair.devicePixelRatio());
            return image;
        };
        const QPixmap enabled = inkedGlyph(shape(0, half), palette.color(QPalette::Active, QPalette::ButtonText));
        icon.addPixmap(enabled, QIcon::Normal);
        icon.addPixmap(enabled, QIcon::Active);
        icon.addPixmap(
            inkedGlyph(shape(half, pair.width() - half), palette.color(QPalette::Disabled, QPalette::ButtonText)),
            QIcon::Disabled);
    }
    return icon;
}

/// The bar: lays its visible buttons out side by side, equal widths, full height.
class NavigatorBar : public QWidget {
public:
    std::array<QToolButton*, kNavigateButtonCount> buttons{};

    /// Draws the glyphs in the bar's palette, which its buttons take (again when it changes:
    /// the bar hears of a change before its buttons do).
    void updateGlyphs() {
        for (int i = 0; i < kNavigateButtonCount; ++i) buttons[i]->setIcon(glyphIcon(TNavigateBtn(i), palette()));
    }

    void layoutButtons() {
        std::vector<QToolButton*> shown;
        for (QToolButton* b : buttons)
            if (!b->isHidden()) shown.push_back(b);
        if (shown.empty()) return;
        const int w = width() / int(shown.size());
        for (size_t i = 0; i < shown.size(); ++i) shown[i]->setGeometry(int(i) * w, 0, w, height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layoutButtons();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) updateGlyphs();
    }
};

}  // namespace

/// Hears every change the data source passes on and recomputes the button states, once per
/// dataset operation (at its end) however many changes it brought.
class NavigatorLink : public TDataLink {
public:
    explicit NavigatorLink(std::function<void()> changed) : changed_(std::move(changed)) {}

protected:
    void activeChanged() override { heard(); }
    void editingChanged() override { heard(); }
    void dataSetChanged() override { heard(); }
    void dataSetScrolled(int) override { heard(); }
    void recordChanged(TField*) override { heard(); }
    void operationStarted() override { ++operations_; }
    void operationEnded() override {
        if (--operations_ == 0 && std::exchange(pending_, false)) changed_();
    }

private:
    void heard() {
        if (operations_ > 0)
            pending_ = true;
        else
            changed_();
    }

    std::function<void()> changed_;
    int operations_ = 0;
    bool pending_ = false;
};

class TDBNavigator::Private {
public:
    NavigatorBar* bar = nullptr;
    TNavButtonSet visible = TNavButtonSet().set();
    bool confirmDelete = true;
    std::unique_ptr<NavigatorLink> link;

    void updateButtons() {
        const TDataSet* ds = link->dataSet();
        const bool active = link->active() && ds;
        bool bof = true, eof = true, canModify = false, editing = false;
        if (active) {
            bof = ds->bof();
            eof = ds->eof();
            canModify = ds->canModify();
            editing = ds->state() == dsEdit || ds->state() == dsInsert;
        }
        const bool enabled[kNavigateButtonCount] = {
            active && !bof,  // nbFirst
            active && !bof,  // nbPrior
            active && !eof,  // nbNext
            active && !eof,  // nbLast
            active && canModify,  // nbInsert
            active && canModify && !(bof && eof),  // nbDelete
            active && canModify && !editing,  // nbEdit
            active && canModify && editing,  // nbPost
            active && canModify && editing,  // nbCancel
            active && canModify,  // nbRefresh
        };
        for (int i = 0; i < kNavigateButtonCount; ++i) bar->buttons[i]->setEnabled(enabled[i]);
    }
};

TDBNavigator::TDBNavigator(TComponent* owner) : TControl(owner), d(std::make_unique<Private>()) {
    d->bar = new NavigatorBar;
    d->bar->setFocusPolicy(Qt::NoFocus);  // not a tab stop
    for (int i = 0; i < kNavigateButtonCount; ++i) {
        const auto which = TNavigateBtn(i);
        auto* b = new QToolButton(d->bar);
        b->setFocusPolicy(Qt::NoFocus);  // clicking leaves the focus where it was
        b->setAutoRaise(false);  // a plain push button, not flat
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        b->setIconSize(kGlyphSize);
        b->setAccessibleName(hint(which));
        b->setEnabled(false);
        QObject::connect(b, &QToolButton::clicked, b, [this, which] { click(which); });
        d->bar->buttons[i] = b;
    }
    d->bar->updateGlyphs();
    d->link = std::make_unique<NavigatorLink>([this] { d->updateButtons(); });
    setWidget(d->bar);
    setBounds(0, 0, 240, 25);
    showHintChanged();
}

TDBNavigator::~TDBNavigator() {
    // Leave the data source before the buttons go, so no change reaches a dead bar.
    d->link.reset();
}

TDataSource* TDBNavigator::dataSource() const { return d->link->dataSource(); }

void TDBNavigator::setDataSource(TDataSource* source) {
    d->link->setDataSource(source);
    d->updateButtons();
}

TNavButtonSet TDBNavigator::visibleButtons() const { return d->visible; }

void TDBNavigator::setVisibleButtons(TNavButtonSet buttons) {
    d->visible = buttons;
    for (int i = 0; i < kNavigateButtonCount; ++i) d->bar->buttons[i]->setVisible(buttons.test(i));
    const QRect r = boundsRect();
    setBounds(r.left(), r.top(), r.width(), r.height());  // the width rule changed
    d->bar->layoutButtons();
}

bool TDBNavigator::confirmDelete() const { return d->confirmDelete; }

void TDBNavigator::setConfirmDelete(bool value) { d->confirmDelete = value; }

QAbstractButton* TDBNavigator::button(TNavigateBtn which) const { return d->bar->buttons[which]; }

QString TDBNavigator::hint(TNavigateBtn which) { return QString::fromLatin1(strings::kNavigatorHints[which]); }

void TDBNavigator::click(TNavigateBtn which) {
    if (!d->link->active()) return;
    TDataSet* ds = d->link->dataSet();
    switch (which) {
    case nbFirst: ds->first(); break;
    case nbPrior: ds->prior(); break;
    case nbNext: ds->next(); break;
    case nbLast: ds->last(); break;
    case nbInsert: ds->insert(); break;
    case nbDelete:
        if (!d->confirmDelete || ::confirmDelete()) ds->deleteRecord();
        break;
    case nbEdit: ds->edit(); break;
    case nbPost: ds->post(); break;
    case nbCancel: ds->cancel(); break;
    case nbRefresh: ds->refresh(); break;
    }
}

QRect TDBNavigator::adjustBounds(const QRect& requested) const {
    const int count = std::max<int>(1, int(d->visible.count()));
    int width = std::max(requested.width(), count * kMinButtonWidth);
    width -= width % count;
    const int height = std::max(requested.height(), kMinButtonHeight);
    return QRect(requested.left(), requested.top(), width, height);
}

void TDBNavigator::showHintChanged() {
    // The hint texts stay on the buttons (accessible name); a tool tip window appears only
    // when hints are on.
    for (int i = 0; i < kNavigateButtonCount; ++i)
        d->bar->buttons[i]->setToolTip(showHint() ? hint(TNavigateBtn(i)) : QString());
}

void TDBNavigator::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    if (sameName(name, "DataSource")) {
        fixups.addReference<TDataSource>(name, value, [this](TDataSource* source) { setDataSource(source); });
    } else if (sameName(name, "VisibleButtons")) {
        if (value.kind != PropertyValue::Kind::Set) throw EPropertyError::invalidValue();
        static const QStringList names = {
            QStringLiteral("nbFirst"),  QStringLiteral("nbPrior"),  QStringLiteral("nbNext"), QStringLiteral("nbLast"),
            QStringLiteral("nbInsert"), QStringLiteral("nbDelete"), QStringLiteral("nbEdit"), QStringLiteral("nbPost"),
            QStringLiteral("nbCancel"), QStringLiteral("nbRefresh")};
        TNavButtonSet set;
        for (const QString& item : value.items) {
            const qsizetype i = indexOfName(names, item);
            if (i < 0) throw EPropertyError::invalidValue();
            set.set(i);
        }
        setVisibleButtons(set);
    } else if (sameName(name, "ConfirmDelete")) {
        setConfirmDelete(value.toBool(name));
    } else if (sameName(name, "Flat")) {
        const bool flat = value.toBool(name);
        for (QToolButton* b : d->bar->buttons) b->setAutoRaise(flat);
    } else {
        TControl::setProperty(name, value, fixups);
    }
}
