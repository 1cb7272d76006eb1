// form_properties.cpp — TForm::setProperty: the properties a description may give a form
// (frame, client size, caption, colour, font, density, scrolling, hints, position, window
// state, border style and icons); the rest go to TComponent.
#include "control_p.h"
#include "form_p.h"

#include <widgets/control.h>

#include <datasets/errors.h>

#include <algorithm>

namespace {

/// Highest PixelsPerInch and TextHeight a description may record.
constexpr int kMaxPixelsPerInch = 10000;
constexpr int kMaxTextHeight = 10000;

}  // namespace

// Branches that affect the window push the change to it at once, so properties may come one by one
// in description order; of a frame size and a client size, the later one wins. An EPropertyError
// thrown here is caught by Loader::setProperties, which adds the component path and line.
void TForm::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    // Runs only in the branches that call it, so a value such as a caption is never converted to a
    // number.
    auto integer = [&] { return int(value.toInteger(name)); };
    if (sameName(name, "Left")) {
        // moveLeft shifts the whole rectangle; QRect::setLeft would keep the right edge and change
        // the width.
        d->frame.moveLeft(integer());
        d->applyGeometry();
    } else if (sameName(name, "Top")) {
        d->frame.moveTop(integer());
        d->applyGeometry();
    } else if (sameName(name, "Width")) {
        d->frame.setWidth(std::max(0, integer()));
        // Forgets an earlier ClientWidth or ClientHeight, so designedClientSize derives the client
        // from the frame again: Width 320 gives 320 - 2 * 4 = 312.
        d->clientSizeSet = false;
        d->applyGeometry();
    } else if (sameName(name, "Height")) {
        d->frame.setHeight(std::max(0, integer()));
        // The caption counts here as well: Height 240 gives a client height of 240 - 8 - 19 = 213.
        d->clientSizeSet = false;
        d->applyGeometry();
    } else if (sameName(name, "ClientWidth") || sameName(name, "ClientHeight")) {
        // Starting from the current client size keeps the dimension that is not being set: on the
        // default 320x240 frame, ClientWidth 400 gives 400x213.
        QSize client = d->designedClientSize();
        if (sameName(name, "ClientWidth"))
            client.setWidth(std::max(0, integer()));
        else
            client.setHeight(std::max(0, integer()));
        d->clientSize = client;
        d->clientSizeSet = true;
        // Keeps the frame in step, so a later Width or Height changes one dimension and finds the
        // other right: a 400x213 client gives a 408x240 frame.
        d->frame.setSize(
            client +
            QSize(2 * detail::kDesignedFrameWidth, 2 * detail::kDesignedFrameWidth + detail::kDesignedCaptionHeight));
        d->applyGeometry();
    } else if (sameName(name, "Caption")) {
        setCaption(value.toString(name));
    } else if (sameName(name, "Color")) {
        QPalette p = d->window->palette();
        p.setColor(QPalette::Window, colorFromProperty(value));
        d->window->setPalette(p);
    } else if (hasNamePrefix(name, kFontPrefix)) {
        // Works on a copy of the window's current font, so successive Font lines add up instead of
        // replacing each other.
        const QString sub = fontSubProperty(name);
        QFont f = d->window->font();
        setFontProperty(f, sub, value);
        // QFont holds no colour, so the colour is applied to the window separately.
        if (sameName(sub, "Color")) applyTextColor(d->window, colorFromProperty(value));
        d->window->setFont(f);
    } else if (sameName(name, "PixelsPerInch")) {
        const int ppi = integer();
        // Zero must be refused, because FormReader::rescale takes 0 as "not recorded" and
        // otherwise divides by this value.
        if (ppi <= 0 || ppi > kMaxPixelsPerInch) throw EPropertyError::invalidValue();
        d->pixelsPerInch = ppi;
    } else if (sameName(name, "TextHeight")) {
        const int h = integer();
        if (h <= 0 || h > kMaxTextHeight) throw EPropertyError::invalidValue();
        d->textHeight = h;
    } else if (sameName(name, "OldCreateOrder")) {
        value.toBool(name);  // event order of creation handlers; forms here have none
    } else if (sameName(name, "AutoScroll")) {
        d->autoScroll = value.toBool(name);
        const auto policy = d->autoScroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        d->scrollArea->setHorizontalScrollBarPolicy(policy);
        d->scrollArea->setVerticalScrollBarPolicy(policy);
        // With scrolling off, updateExtent sets a zero minimum size; with it on, the minimum
        // becomes the controls' extent again.
        d->client->updateExtent();
    } else if (sameName(name, "ShowHint")) {
        d->showHint = value.toBool(name);
    } else if (sameName(name, "Visible")) {
        // Only recorded; the window is not shown at this point.
        d->visible = value.toBool(name);
    } else if (sameName(name, "Position")) {
        const QString& p = value.toIdentifier(name);
        if (sameName(p, "poDesigned"))
            d->position = FormPosition::Designed;
        else if (sameName(p, "poDefault") || sameName(p, "poDefaultPosOnly") || sameName(p, "poDefaultSizeOnly"))
            d->position = FormPosition::Default;
        else if (sameName(p, "poScreenCenter") || sameName(p, "poDesktopCenter") || sameName(p, "poMainFormCenter") ||
                 sameName(p, "poOwnerFormCenter"))
            d->position = FormPosition::ScreenCenter;
        else
            throw EPropertyError::invalidValue();
    } else if (sameName(name, "WindowState")) {
        const QString& s = value.toIdentifier(name);
        if (sameName(s, "wsNormal"))
            d->windowState = FormWindowState::Normal;
        else if (sameName(s, "wsMaximized"))
            d->windowState = FormWindowState::Maximized;
        else if (sameName(s, "wsMinimized"))
            d->windowState = FormWindowState::Minimized;
        else
            throw EPropertyError::invalidValue();
    } else if (sameName(name, "BorderStyle")) {
        // The order must match FormBorderStyle, because the index is cast to it: "bsDialog" at
        // index 2 becomes Dialog.
        static const QStringList styles = {QStringLiteral("bsSizeable"),   QStringLiteral("bsSingle"),
                                           QStringLiteral("bsDialog"),     QStringLiteral("bsNone"),
                                           QStringLiteral("bsToolWindow"), QStringLiteral("bsSizeToolWin")};
        const qsizetype i = indexOfName(styles, value.toIdentifier(name));
        if (i < 0) throw EPropertyError::invalidValue();
        d->borderStyle = FormBorderStyle(i);
        d->applyWindowFlags();
    } else if (sameName(name, "BorderIcons")) {
        if (value.kind != PropertyValue::Kind::Set) throw EPropertyError::invalidValue();
        // The set lists every icon wanted, so those it leaves out must end up off, including the
        // ones on by default.
        d->systemMenu = d->minimizeBox = d->maximizeBox = d->helpBox = false;
        for (const QString& item : value.items) {
            if (sameName(item, "biSystemMenu"))
                d->systemMenu = true;
            else if (sameName(item, "biMinimize"))
                d->minimizeBox = true;
            else if (sameName(item, "biMaximize"))
                d->maximizeBox = true;
            else if (sameName(item, "biHelp"))
                d->helpBox = true;
            else
                throw EPropertyError::invalidValue();
        }
        // applyWindowFlags adds the other buttons only with the system menu, so [biMinimize] alone
        // shows none.
        d->applyWindowFlags();
    } else {
        TComponent::setProperty(name, value, fixups);
    }
}
