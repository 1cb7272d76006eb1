// component.h — the component base: ownership, names, properties set by name while
// loading, the Loaded step, and references that are cleared when their target goes away.
//
// Ownership: an owner destroys what it owns when it is destroyed, last created first.
// References: a component that refers to another calls watch(other); when `other` is
// destroyed, every watcher's notification(other, Operation::Remove) runs first, so the
// watcher clears its pointer.
// Loading (driven by the form reader in the widget layer):
//   1. the reader creates each component (owner set) and calls beginLoading();
//   2. for every property in the description: setProperty(name, value, fixups);
//      a property that names another component adds a fixup instead of resolving now;
//   3. once all components exist, the reader resolves every fixup (by name, in the owner);
//   4. it calls endLoading() on each component in description order, which clears the
//      loading flag and calls loaded(). A component that deferred work (TTable's Active)
//      performs it in loaded().
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TComponent;

/// Names in window descriptions (properties, their dotted parts and identifier values such as
/// akLeft or clBtnFace) are matched without regard to case, as class and component names are,
/// so one line means the same on every class.
inline bool sameName(const QString& name, const char* expected) {
    return name.compare(QLatin1String(expected), Qt::CaseInsensitive) == 0;
}
/// Whether `name` starts with `prefix` ("Font." of "Font.Height"), matched as sameName does.
inline bool hasNamePrefix(const QString& name, const char* prefix) {
    return name.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}
/// The position of `name` in `names` (matched as sameName does), or -1.
inline qsizetype indexOfName(const QStringList& names, const QString& name) {
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

/// A property value as read from a window description.
struct PropertyValue {
    enum class Kind { Integer, Float, String, Identifier, Set };
    Kind kind = Kind::Integer;
    long long integer = 0;  ///< Kind::Integer
    double real = 0;  ///< Kind::Float
    QString text;  ///< Kind::String (the text) or Kind::Identifier (the name)
    QStringList items;  ///< Kind::Set: identifiers between [ and ]

    /// True / False identifiers as a bool; throws EPropertyError otherwise.
    bool toBool(const QString& property) const;
    /// Integer; throws EPropertyError for any other kind.
    long long toInteger(const QString& property) const;
    /// String; throws EPropertyError for any other kind.
    const QString& toString(const QString& property) const;
    /// Identifier; throws EPropertyError for any other kind.
    const QString& toIdentifier(const QString& property) const;
};

/// Deferred resolution of component references while a description is read.
class TFixups {
public:
    using Resolve = std::function<void(TComponent*)>;
    /// Records that `property` of some component names `target`; `resolve` is called with
    /// the component of that name once all exist. An unknown name is an error at resolve().
    void add(const QString& property, const QString& target, Resolve resolve);
    /// As add, for a property whose `value` names a component of class T: `set` is called
    /// with it once resolved. A component of another class is an invalid property value.
    template <class T, class Set>
    void addReference(const QString& property, const PropertyValue& value, Set set) {
        add(property, value.toIdentifier(property), [set = std::move(set)](TComponent* component) {
            T* target = dynamic_cast<T*>(component);
            if (!target) invalidTarget();
            set(target);
        });
    }
    /// Resolves every recorded reference against components owned by `root` (or `root`
    /// itself). Throws EPropertyError naming the property and the missing component.
    void resolve(TComponent* root);

private:
    /// Throws EPropertyError: "Invalid property value".
    [[noreturn]] static void invalidTarget();

    struct Entry {
        QString property, target;
        Resolve resolve;
    };
    std::vector<Entry> entries_;
};

enum class Operation { Insert, Remove };

class TComponent {
public:
    explicit TComponent(TComponent* owner);
    /// Tells every watcher, then destroys owned components, last created first.
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    /// The class name shown in error boxes and used by the class registry ("TTable").
    virtual QString className() const = 0;

    const QString& name() const { return name_; }
    void setName(const QString& name);
    TComponent* owner() const { return owner_; }
    /// Owned components in creation order.
    const std::vector<TComponent*>& components() const { return components_; }
    /// The owned component with this name (case-insensitive), or null.
    TComponent* findComponent(const QString& name) const;

    bool isLoading() const { return loading_; }
    void beginLoading() { loading_ = true; }
    /// Clears the loading flag and calls loaded().
    void endLoading();

    /// Sets a published property from a description. The base knows "Name"; subclasses
    /// handle their own (names matched with sameName) and call the base for the rest.
    /// Unknown names and wrong kinds throw EPropertyError::noSuchProperty / invalidValue.
    virtual void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups);

    /// Asks to be told (notification(this, Remove)) when `other` is destroyed. Mutual.
    void watch(TComponent* other);
    void unwatch(TComponent* other);

protected:
    /// Called once after all properties are set and references resolved.
    virtual void loaded() {}
    /// Called when a watched or owned component is about to be destroyed. Clear pointers here.
    virtual void notification(TComponent* component, Operation operation) {}

private:
    void insertComponent(TComponent* c);
    void removeComponent(TComponent* c);

    QString name_;
    TComponent* owner_ = nullptr;
    std::vector<TComponent*> components_;
    std::vector<TComponent*> watchers_;
    bool loading_ = false;
    bool destroying_ = false;
};

/// Creates components by class name while a description is read.
class TClassRegistry {
public:
    using Factory = std::function<TComponent*(TComponent* owner)>;
    static TClassRegistry& instance();
    /// Registers a class; re-registering a name replaces the factory.
    void add(const QString& className, Factory factory);
    /// Creates an instance, or throws EClassNotFound("Class %1 not found").
    TComponent* create(const QString& className, TComponent* owner) const;
    bool contains(const QString& className) const;

private:
    std::vector<std::pair<QString, Factory>> classes_;
};
