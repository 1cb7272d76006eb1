// navigator.h — TDBNavigator: the bar of ten buttons that moves through a data source's
// dataset and edits it. The button states follow the dataset on every change of state,
// position or data; while the dataset is closed every button is disabled.
//
// Geometry: the bar's width is rounded down to a multiple of the visible buttons, which
// share it equally and fill its height; each button is at least 20x18.
// Focus: neither the bar nor its buttons take the focus, so the grid keeps it.
#pragma once

#include <widgets/control.h>

#include <bitset>
#include <memory>

class QAbstractButton;
class TDataSource;

enum TNavigateBtn { nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh };
inline constexpr int kNavigateButtonCount = 10;

/// A set of TNavigateBtn values.
using TNavButtonSet = std::bitset<kNavigateButtonCount>;

class TDBNavigator : public TControl {
public:
    explicit TDBNavigator(TComponent* owner);
    ~TDBNavigator() override;
    QString className() const override { return QStringLiteral("TDBNavigator"); }

    TDataSource* dataSource() const;
    void setDataSource(TDataSource* source);

    /// Default: all ten.
    TNavButtonSet visibleButtons() const;
    void setVisibleButtons(TNavButtonSet buttons);
    /// Delete asks "Delete record?" first. Default on.
    bool confirmDelete() const;
    void setConfirmDelete(bool value);

    QAbstractButton* button(TNavigateBtn which) const;
    /// The hint text of a button ("First record", ...). Shown only when showHint() is on.
    static QString hint(TNavigateBtn which);

    /// Does what a click on the button does. Nothing while the dataset is closed.
    void click(TNavigateBtn which);

    /// "DataSource" (reference), "VisibleButtons" ([nbFirst, ...]), "ConfirmDelete",
    /// "Flat" (buttons without a frame until hovered; default False), and TControl's.
    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

protected:
    QRect adjustBounds(const QRect& requested) const override;
    void showHintChanged() override;

private:
    class Private;
    std::unique_ptr<Private> d;
};
