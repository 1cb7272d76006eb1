// forms.h — TForm, the form class registry and the reading of window descriptions.
//
// A form class registers its name and its published component fields once:
//     const TFormClass<TForm1> registration(QStringLiteral("TForm1"), {
//         published(QStringLiteral("DBGrid1"), &TForm1::DBGrid1), ... });
// Reading a description (loadDescription / readDescription) then:
//   1. parses the whole text (a syntax error is EReadError naming the line and what was
//      expected; nothing is created before the text parses);
//   2. sets the form's own properties, creates the components in description order through
//      TClassRegistry (owner: the form; controls go on the form's client area), sets their
//      properties by name and fills the published field of the same name (type-checked);
//   3. resolves references between components (TFixups);
//   4. rescales when the screen's density differs from the recorded PixelsPerInch;
//   5. calls endLoading() on the form and each component in description order.
//
// Description format:
//     # comment line
//     Name: Class {            opens a component; components nest
//       Property = value       value: 123, -11, "text" ("" for a quote), identifier, [a, b]
//       Font.Height = -11      nested properties use dotted names
//     }
#pragma once

#include <datasets/component.h>

#include <QByteArray>
#include <QRect>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <vector>

class QScrollArea;
class QWidget;
class TControl;
class TForm;

/// One published component field of a form class.
struct TPublishedField {
    QString name;
    /// The field's class name for messages (e.g. "TDBGrid").
    QString typeName;
    /// Stores `component` in the field; false (and nothing stored) when it has another type.
    std::function<bool(TForm& form, TComponent* component)> assign;
    /// The component the field holds now.
    std::function<TComponent*(const TForm& form)> get;
};

namespace detail {
QString demangledTypeName(const std::type_info& type);

struct FormClassInfo {
    QString className;
    std::vector<TPublishedField> fields;
    std::function<TForm*(TComponent* owner)> create;
};
void registerFormClass(const std::type_info& type, FormClassInfo info);
/// The registration of a form class, or null.
const FormClassInfo* findFormClass(const std::type_info& type);
/// Every registered form class, in registration order.
std::vector<const FormClassInfo*> formClasses();
}  // namespace detail

/// Describes a published field `member` of form class Form under `name`.
template <class Form, class C>
TPublishedField published(const QString& name, C* Form::*member) {
    TPublishedField field;
    field.name = name;
    field.typeName = detail::demangledTypeName(typeid(C));
    field.assign = [member](TForm& form, TComponent* component) {
        C* typed = dynamic_cast<C*>(component);
        if (component && !typed) return false;
        static_cast<Form&>(form).*member = typed;
        return true;
    };
    field.get = [member](const TForm& form) -> TComponent* { return static_cast<const Form&>(form).*member; };
    return field;
}

/// Registers a form class: its name (TForm::className()) and its published fields.
template <class Form>
class TFormClass {
public:
    TFormClass(const QString& className, std::initializer_list<TPublishedField> fields) {
        detail::registerFormClass(typeid(Form),
                                  detail::FormClassInfo{className, std::vector<TPublishedField>(fields),
                                                        [](TComponent* owner) -> TForm* { return new Form(owner); }});
    }
};

/// A top-level window built from a window description.
class TForm : public TComponent {
public:
    explicit TForm(TComponent* owner);
    /// Destroys the components (last created first) while the window still exists, then
    /// the window.
    ~TForm() override;
    /// The registered class name; "TForm" for an unregistered class.
    QString className() const override;

    /// The top-level window.
    QWidget* window() const;
    /// The widget the controls sit on (inside the scrolling area).
    QWidget* clientArea() const;
    QScrollArea* scrollArea() const;

    /// Reads the description resource ":/forms/" + className() upper-cased (or one given to
    /// registerFormDescription). Throws EReadError when there is none, and whatever readDescription() throws.
    void loadDescription();
    /// Reads a description given as text (see the file comment).
    void readDescription(const QByteArray& text);

    QString caption() const;
    void setCaption(const QString& caption);
    /// Left, Top, Width, Height of the outer frame, as designed (after rescaling).
    QRect designedBounds() const;
    void setDesignedBounds(const QRect& frame);
    /// The client area's size that goes with designedBounds().
    QSize designedClientSize() const;
    int pixelsPerInch() const;
    int textHeight() const;
    bool autoScroll() const;
    bool showHint() const;

    /// Controls with a tab order, in that order.
    std::vector<TControl*> tabOrderControls() const;
    /// The control that has the focus, or the first in tab order that can take it.
    TControl* activeControl() const;

    /// Creates the native window now (the main form's is created as soon as it is read).
    void createWindow();
    /// Shows the window normally, maximized or minimized.
    void show();
    void showMaximized();
    void showMinimized();
    /// Closes the window; closing the main form ends the application.
    void close();

    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

protected:
    void loaded() override;
    void notification(TComponent* component, Operation operation) override;

private:
    friend class FormReader;
    class Private;
    std::unique_ptr<Private> d;
};

/// Provides the description resource `resourceName` (a class name upper-cased, "TFORM1") as
/// text, for form classes without a compiled-in one (descriptions made at run time, tests).
/// A compiled-in resource of the same name takes precedence.
void registerFormDescription(const QString& resourceName, const QByteArray& text);

/// The screen's density in pixels per inch that descriptions are scaled to: the primary
/// screen's logical density, unless overridden.
int screenPixelsPerInch();
/// Overrides the density (tests); 0 returns to the screen's.
void setScreenPixelsPerInch(int pixelsPerInch);
