// forms.cpp — TForm: the form class registry, the top-level window with its scrolling
// client area, the form's own properties, tab order and first active control, rescaling to
// the screen's density, and closing (the main form's close ends the application).
#include "control_p.h"
#include "form_p.h"

#include <widgets/application.h>
#include <widgets/control.h>
#include <widgets/resources.h>

#include <datasets/errors.h>

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <typeindex>

namespace {

/// Highest PixelsPerInch and TextHeight a description may record.
constexpr int kMaxPixelsPerInch = 10000;
constexpr int kMaxTextHeight = 10000;
/// The density assumed when there is no screen to ask.
constexpr int kFallbackPixelsPerInch = 96;

int screenDensityOverride = 0;

struct FormClassRegistry {
    std::map<std::type_index, detail::FormClassInfo> byType;
    std::vector<std::type_index> order;
};

FormClassRegistry& formRegistry()
{
    static FormClassRegistry registry;
    return registry;
}


}  // namespace

// --- the form class registry -------------------------------------------------------------

namespace detail {

void registerFormClass(const std::type_info& type, FormClassInfo info)
{
    FormClassRegistry& registry = formRegistry();
    const std::type_index key(type);
    if (registry.byType.find(key) == registry.byType.end())
        registry.order.push_back(key);
    registry.byType[key] = std::move(info);
}

const FormClassInfo* findFormClass(const std::type_info& type)
{
    const FormClassRegistry& registry = formRegistry();
    auto it = registry.byType.find(std::type_index(type));
    return it == registry.byType.end() ? nullptr : &it->second;
}

std::vector<const FormClassInfo*> formClasses()
{
    std::vector<const FormClassInfo*> result;
    for (const std::type_index& key : formRegistry().order)
        result.push_back(&formRegistry().byType.at(key));
    return result;
}

// --- the window ----------------------------------------------------------------------------

FormWindow::FormWindow(TForm* form) : form_(form) {}

void FormWindow::closeEvent(QCloseEvent* event)
{
    // No question is asked; closing the main form ends the application.
    event->accept();
    if (Application && Application->mainForm() == form_)
        Application->terminate();
}

void FormWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    activateFirstControl();
}

void FormWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        activateFirstControl();
}

void FormWindow::activateFirstControl()
{
    if (focusWidget())
        return;
    if (TControl* control = form_->activeControl())
        control->widget()->setFocus(Qt::ActiveWindowFocusReason);
}

ClientArea::ClientArea(TForm* form) : form_(form) {}

void ClientArea::updateExtent()
{
    QSize extent(0, 0);
    if (form_->autoScroll()) {
        for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide))
                continue;
            extent = extent.expandedTo(QSize(child->geometry().right() + 1,
                                             child->geometry().bottom() + 1));
        }
    }
    setMinimumSize(extent);
}

bool ClientArea::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded) {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            child->installEventFilter(this);
        updateExtent();
    } else if (event->type() == QEvent::ChildRemoved) {
        updateExtent();
    }
    return QWidget::event(event);
}

bool ClientArea::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched->parent() == this)
            updateExtent();
        break;
    default:
        break;
    }
    return false;
}

}  // namespace detail

// --- TForm::Private -------------------------------------------------------------------------

QSize TForm::Private::designedClientSize() const
{
    if (clientSizeSet)
        return clientSize;
    return QSize(std::max(0, frame.width() - 2 * detail::kDesignedFrameWidth),
                 std::max(0, frame.height() - 2 * detail::kDesignedFrameWidth
                                 - detail::kDesignedCaptionHeight));
}

void TForm::Private::applyGeometry()
{
    window->resize(designedClientSize());
    if (position == FormPosition::Designed)
        window->move(frame.topLeft());   // move() places a window's frame
}

void TForm::Private::applyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
    switch (borderStyle) {
    case FormBorderStyle::None: flags |= Qt::FramelessWindowHint; break;
    case FormBorderStyle::Dialog: flags = Qt::Dialog | Qt::CustomizeWindowHint; break;
    case FormBorderStyle::ToolWindow:
    case FormBorderStyle::SizeToolWindow: flags = Qt::Tool | Qt::CustomizeWindowHint; break;
    default: break;
    }
    if (borderStyle != FormBorderStyle::None)
        flags |= Qt::WindowTitleHint;
    if (systemMenu)
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    const bool plainWindow = borderStyle == FormBorderStyle::Sizeable
                          || borderStyle == FormBorderStyle::Single;
    if (systemMenu && minimizeBox && plainWindow)
        flags |= Qt::WindowMinimizeButtonHint;
    if (systemMenu && maximizeBox && plainWindow)
        flags |= Qt::WindowMaximizeButtonHint;
    if (systemMenu && helpBox)
        flags |= Qt::WindowContextHelpButtonHint;
    const bool wasVisible = window->isVisible();
    window->setWindowFlags(flags);
    if (wasVisible)
        window->show();
}

// --- TForm -----------------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TComponent(owner), d(std::make_unique<Private>())
{
    d->window = new detail::FormWindow(this);
    d->window->setWindowIcon(applicationIcon());
    auto* layout = new QVBoxLayout(d->window);
    layout->setContentsMargins(0, 0, 0, 0);
    d->scrollArea = new QScrollArea(d->window);
    d->scrollArea->setFrameShape(QFrame::NoFrame);
    d->scrollArea->setFocusPolicy(Qt::NoFocus);
    d->scrollArea->setWidgetResizable(true);
    d->scrollArea->setBackgroundRole(QPalette::Window);
    d->client = new detail::ClientArea(this);
    d->client->setBackgroundRole(QPalette::Window);
    d->client->setAutoFillBackground(true);
    d->scrollArea->setWidget(d->client);
    layout->addWidget(d->scrollArea);
    d->applyWindowFlags();
    d->applyGeometry();
}

TForm::~TForm()
{
    // Components go first, last created first, while the window they sit on still exists.
    d->destroying = true;
    while (!components().empty())
        delete components().back();
    delete d->window;
}

QString TForm::className() const
{
    const detail::FormClassInfo* info = detail::findFormClass(typeid(*this));
    return info ? info->className : QStringLiteral("TForm");
}

QWidget* TForm::window() const { return d->window; }
QWidget* TForm::clientArea() const { return d->client; }
QScrollArea* TForm::scrollArea() const { return d->scrollArea; }

QString TForm::caption() const { return d->window->windowTitle(); }
void TForm::setCaption(const QString& caption) { d->window->setWindowTitle(caption); }

QRect TForm::designedBounds() const { return d->frame; }

void TForm::setDesignedBounds(const QRect& frame)
{
    d->frame = frame;
    d->clientSizeSet = false;
    d->applyGeometry();
}

QSize TForm::designedClientSize() const { return d->designedClientSize(); }
int TForm::pixelsPerInch() const { return d->pixelsPerInch; }
int TForm::textHeight() const { return d->textHeight; }
bool TForm::autoScroll() const { return d->autoScroll; }
bool TForm::showHint() const { return d->showHint; }

std::vector<TControl*> TForm::tabOrderControls() const
{
    std::vector<TControl*> controls;
    for (TComponent* c : components())
        if (auto* control = dynamic_cast<TControl*>(c); control && control->tabOrder() >= 0)
            controls.push_back(control);
    std::stable_sort(controls.begin(), controls.end(), [](TControl* a, TControl* b) {
        return a->tabOrder() < b->tabOrder();
    });
    return controls;
}

TControl* TForm::activeControl() const
{
    QWidget* focus = d->window->focusWidget();
    for (TComponent* c : components()) {
        auto* control = dynamic_cast<TControl*>(c);
        if (control && control->widget() && focus
            && (focus == control->widget() || control->widget()->isAncestorOf(focus)))
            return control;
    }
    for (TControl* control : tabOrderControls()) {
        QWidget* w = control->widget();
        if (w && control->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            return control;
    }
    return nullptr;
}

void TForm::createWindow()
{
    d->window->winId();
}

void TForm::show()
{
    switch (d->windowState) {
    case FormWindowState::Maximized: showMaximized(); return;
    case FormWindowState::Minimized: showMinimized(); return;
    case FormWindowState::Normal: break;
    }
    if (d->position == FormPosition::ScreenCenter && !d->window->isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect r(QPoint(), d->frame.size());
            r.moveCenter(screen->availableGeometry().center());
            d->window->move(r.topLeft());
        }
    }
    d->window->show();
    d->window->activateWindow();
}

void TForm::showMaximized()
{
    d->window->showMaximized();
    d->window->activateWindow();
}

void TForm::showMinimized()
{
    d->window->showMinimized();
}

void TForm::close()
{
    d->window->close();
}

void TForm::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups)
{
    auto integer = [&] { return int(value.toInteger(name)); };
    if (sameName(name, "Left")) {
        d->frame.moveLeft(integer());
        d->applyGeometry();
    } else if (sameName(name, "Top")) {
        d->frame.moveTop(integer());
        d->applyGeometry();
    } else if (sameName(name, "Width")) {
        d->frame.setWidth(std::max(0, integer()));
        d->clientSizeSet = false;
        d->applyGeometry();
    } else if (sameName(name, "Height")) {
        d->frame.setHeight(std::max(0, integer()));
        d->clientSizeSet = false;
        d->applyGeometry();
    } else if (sameName(name, "ClientWidth") || sameName(name, "ClientHeight")) {
        QSize client = d->designedClientSize();
        if (sameName(name, "ClientWidth"))
            client.setWidth(std::max(0, integer()));
        else
            client.setHeight(std::max(0, integer()));
        d->clientSize = client;
        d->clientSizeSet = true;
        d->frame.setSize(client + QSize(2 * detail::kDesignedFrameWidth,
                                        2 * detail::kDesignedFrameWidth
                                            + detail::kDesignedCaptionHeight));
        d->applyGeometry();
    } else if (sameName(name, "Caption")) {
        setCaption(value.toString(name));
    } else if (sameName(name, "Color")) {
        QPalette p = d->window->palette();
        p.setColor(QPalette::Window, colorFromProperty(value));
        d->window->setPalette(p);
    } else if (hasNamePrefix(name, kFontPrefix)) {
        const QString sub = fontSubProperty(name);
        QFont f = d->window->font();
        setFontProperty(f, sub, value);
        if (sameName(sub, "Color"))
            applyTextColor(d->window, colorFromProperty(value));
        d->window->setFont(f);
    } else if (sameName(name, "PixelsPerInch")) {
        const int ppi = integer();
        if (ppi <= 0 || ppi > kMaxPixelsPerInch)
            throw EPropertyError::invalidValue();
        d->pixelsPerInch = ppi;
    } else if (sameName(name, "TextHeight")) {
        const int h = integer();
        if (h <= 0 || h > kMaxTextHeight)
            throw EPropertyError::invalidValue();
        d->textHeight = h;
    } else if (sameName(name, "OldCreateOrder")) {
        value.toBool(name);   // event order of creation handlers; forms here have none
    } else if (sameName(name, "AutoScroll")) {
        d->autoScroll = value.toBool(name);
        const auto policy = d->autoScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        d->scrollArea->setHorizontalScrollBarPolicy(policy);
        d->scrollArea->setVerticalScrollBarPolicy(policy);
        d->client->updateExtent();
    } else if (sameName(name, "ShowHint")) {
        d->showHint = value.toBool(name);
    } else if (sameName(name, "Visible")) {
        d->visible = value.toBool(name);
    } else if (sameName(name, "Position")) {
        const QString& p = value.toIdentifier(name);
        if (sameName(p, "poDesigned")) d->position = FormPosition::Designed;
        else if (sameName(p, "poDefault") || sameName(p, "poDefaultPosOnly")
                 || sameName(p, "poDefaultSizeOnly"))
            d->position = FormPosition::Default;
        else if (sameName(p, "poScreenCenter") || sameName(p, "poDesktopCenter")
                 || sameName(p, "poMainFormCenter") || sameName(p, "poOwnerFormCenter"))
            d->position = FormPosition::ScreenCenter;
        else throw EPropertyError::invalidValue();
    } else if (sameName(name, "WindowState")) {
        const QString& s = value.toIdentifier(name);
        if (sameName(s, "wsNormal")) d->windowState = FormWindowState::Normal;
        else if (sameName(s, "wsMaximized")) d->windowState = FormWindowState::Maximized;
        else if (sameName(s, "wsMinimized")) d->windowState = FormWindowState::Minimized;
        else throw EPropertyError::invalidValue();
    } else if (sameName(name, "BorderStyle")) {
        static const QStringList styles = {
            QStringLiteral("bsSizeable"), QStringLiteral("bsSingle"), QStringLiteral("bsDialog"),
            QStringLiteral("bsNone"), QStringLiteral("bsToolWindow"), QStringLiteral("bsSizeToolWin")};
        const qsizetype i = indexOfName(styles, value.toIdentifier(name));
        if (i < 0)
            throw EPropertyError::invalidValue();
        d->borderStyle = FormBorderStyle(i);
        d->applyWindowFlags();
    } else if (sameName(name, "BorderIcons")) {
        if (value.kind != PropertyValue::Kind::Set)
            throw EPropertyError::invalidValue();
        d->systemMenu = d->minimizeBox = d->maximizeBox = d->helpBox = false;
        for (const QString& item : value.items) {
            if (sameName(item, "biSystemMenu")) d->systemMenu = true;
            else if (sameName(item, "biMinimize")) d->minimizeBox = true;
            else if (sameName(item, "biMaximize")) d->maximizeBox = true;
            else if (sameName(item, "biHelp")) d->helpBox = true;
            else throw EPropertyError::invalidValue();
        }
        d->applyWindowFlags();
    } else {
        TComponent::setProperty(name, value, fixups);
    }
}

void TForm::loaded()
{
    // Tab order: the controls that take the focus, chained in TabOrder order.
    QWidget* previous = nullptr;
    for (TControl* control : tabOrderControls()) {
        QWidget* w = control->widget();
        if (!w || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
    // Hints follow the form unless a control set its own.
    for (TComponent* c : components())
        if (auto* control = dynamic_cast<TControl*>(c); control && control->parentShowHint())
            control->inheritShowHint(d->showHint);
    if (d->borderStyle == FormBorderStyle::Single || d->borderStyle == FormBorderStyle::Dialog)
        d->window->setFixedSize(d->designedClientSize());
    d->client->updateExtent();
}

void TForm::notification(TComponent* component, Operation operation)
{
    TComponent::notification(component, operation);
    if (operation != Operation::Remove || d->destroying)
        return;
    // A published field that holds a component being destroyed is cleared.
    if (const detail::FormClassInfo* info = detail::findFormClass(typeid(*this)))
        for (const TPublishedField& field : info->fields)
            if (field.get(*this) == component)
                field.assign(*this, nullptr);
}

// --- rescaling -------------------------------------------------------------------------------

void FormReader::rescale(TForm& form)
{
    const int designed = form.d->pixelsPerInch;
    const int screen = screenPixelsPerInch();
    if (designed <= 0 || screen <= 0 || screen == designed)
        return;
    // The font follows the screen's density...
    const QFont font = scaledFont(form.d->window->font(), screen, designed);
    form.d->window->setFont(font);
    for (TComponent* c : form.components())
        if (auto* control = dynamic_cast<TControl*>(c))
            control->scaleFontBy(screen, designed);
    // ...and positions and sizes follow the text height that font gives.
    const int oldHeight = form.d->textHeight;
    const int newHeight = QFontMetrics(font).height();
    if (oldHeight <= 0 || newHeight == oldHeight)
        return;
    for (TComponent* c : form.components())
        if (auto* control = dynamic_cast<TControl*>(c))
            control->scaleBy(newHeight, oldHeight);
    const QSize client = form.d->designedClientSize();
    form.d->clientSize = QSize(mulDiv(client.width(), newHeight, oldHeight),
                               mulDiv(client.height(), newHeight, oldHeight));
    form.d->clientSizeSet = true;
    form.d->frame.setSize(form.d->clientSize
                          + QSize(2 * detail::kDesignedFrameWidth,
                                  2 * detail::kDesignedFrameWidth + detail::kDesignedCaptionHeight));
    form.d->textHeight = newHeight;
    form.d->applyGeometry();
}

int screenPixelsPerInch()
{
    if (screenDensityOverride > 0)
        return screenDensityOverride;
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? int(std::lround(screen->logicalDotsPerInchY())) : kFallbackPixelsPerInch;
}

void setScreenPixelsPerInch(int pixelsPerInch)
{
    screenDensityOverride = std::max(0, pixelsPerInch);
}
