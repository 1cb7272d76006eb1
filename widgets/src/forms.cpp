// forms.cpp — TForm: building its window, its accessors, tab order and first active
// control, showing and closing (the main form's close ends the application), finishing a
// load, and clearing published fields whose component goes away. The window widgets are in
// form_window.cpp, the properties in form_properties.cpp, the class registry in
// form_classes.cpp, rescaling with the description reader in form_reader.cpp.
#include "form_p.h"

#include <widgets/control.h>
#include <widgets/resources.h>

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>

TForm::TForm(TComponent* owner) : TComponent(owner), d(std::make_unique<Private>()) {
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

TForm::~TForm() {
    // Components go first, last created first, while the window they sit on still exists.
    d->destroying = true;
    while (!components().empty()) delete components().back();
    delete d->window;
}

QString TForm::className() const {
    const detail::FormClassInfo* info = detail::findFormClass(typeid(*this));
    return info ? info->className : QStringLiteral("TForm");
}

QWidget* TForm::window() const { return d->window; }
QWidget* TForm::clientArea() const { return d->client; }
QScrollArea* TForm::scrollArea() const { return d->scrollArea; }

QString TForm::caption() const { return d->window->windowTitle(); }
void TForm::setCaption(const QString& caption) { d->window->setWindowTitle(caption); }

QRect TForm::designedBounds() const { return d->frame; }

void TForm::setDesignedBounds(const QRect& frame) {
    d->frame = frame;
    d->clientSizeSet = false;
    d->applyGeometry();
}

QSize TForm::designedClientSize() const { return d->designedClientSize(); }
int TForm::pixelsPerInch() const { return d->pixelsPerInch; }
int TForm::textHeight() const { return d->textHeight; }
bool TForm::autoScroll() const { return d->autoScroll; }
bool TForm::showHint() const { return d->showHint; }

std::vector<TControl*> TForm::tabOrderControls() const {
    std::vector<TControl*> controls;
    for (TComponent* c : components())
        if (auto* control = dynamic_cast<TControl*>(c); control && control->tabOrder() >= 0)
            controls.push_back(control);
    std::stable_sort(controls.begin(), controls.end(),
                     [](TControl* a, TControl* b) { return a->tabOrder() < b->tabOrder(); });
    return controls;
}

TControl* TForm::activeControl() const {
    QWidget* focus = d->window->focusWidget();
    for (TComponent* c : components()) {
        auto* control = dynamic_cast<TControl*>(c);
        if (control && control->widget() && focus &&
            (focus == control->widget() || control->widget()->isAncestorOf(focus)))
            return control;
    }
    for (TControl* control : tabOrderControls()) {
        QWidget* w = control->widget();
        if (w && control->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) return control;
    }
    return nullptr;
}

void TForm::createWindow() { d->window->winId(); }

void TForm::show() {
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

void TForm::showMaximized() {
    d->window->showMaximized();
    d->window->activateWindow();
}

void TForm::showMinimized() { d->window->showMinimized(); }

void TForm::close() { d->window->close(); }

void TForm::loaded() {
    // Tab order: the controls that take the focus, chained in TabOrder order.
    QWidget* previous = nullptr;
    for (TControl* control : tabOrderControls()) {
        QWidget* w = control->widget();
        if (!w || !(w->focusPolicy() & Qt::TabFocus)) continue;
        if (previous) QWidget::setTabOrder(previous, w);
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

void TForm::notification(TComponent* component, Operation operation) {
    TComponent::notification(component, operation);
    if (operation != Operation::Remove || d->destroying) return;
    // A published field that holds a component being destroyed is cleared.
    if (const detail::FormClassInfo* info = detail::findFormClass(typeid(*this)))
        for (const TPublishedField& field : info->fields)
            if (field.get(*this) == component) field.assign(*this, nullptr);
}
