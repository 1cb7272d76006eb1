// component.cpp — the component base: ownership (an owner destroys what it owns, last
// created first), names, properties set by name while loading, the loaded() step, watched
// references, deferred reference resolution (TFixups) and the class registry.
#include <datasets/component.h>
#include <datasets/errors.h>
#include <datasets/texts.h>

#include <algorithm>

namespace {

// Accepts ASCII letters, digits and underscores only, so an accented letter is refused. A digit
// counts from the second character on: "Table1" passes, "1Table" fails at i = 0.
bool isIdentifier(const QString& name) {
    if (name.isEmpty()) return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
        const bool digit = c >= u'0' && c <= u'9';
        if (!(letter || (i > 0 && digit))) return false;
    }
    return true;
}

}  // namespace

// --- PropertyValue -------------------------------------------------------------------

bool PropertyValue::toBool(const QString& property) const {
    // No conversion between kinds: the identifier True is accepted, the quoted string "True" or
    // the integer 1 ends in the throw below.
    if (kind == Kind::Identifier) {
        if (sameName(text, "True")) return true;
        if (sameName(text, "False")) return false;
    }
    throw EPropertyError::invalidValue();
}

long long PropertyValue::toInteger(const QString& property) const {
    if (kind != Kind::Integer) throw EPropertyError::invalidValue();
    return integer;
}

// String and identifier values share the text member, so the kind check is all that keeps them
// apart. The reference points into this value and must not outlive it.
const QString& PropertyValue::toString(const QString& property) const {
    if (kind != Kind::String) throw EPropertyError::invalidValue();
    return text;
}

const QString& PropertyValue::toIdentifier(const QString& property) const {
    if (kind != Kind::Identifier) throw EPropertyError::invalidValue();
    return text;
}

// --- TFixups -------------------------------------------------------------------------

void TFixups::add(const QString& property, const QString& target, Resolve resolve) {
    // Only queues the reference; the target may still be uncreated, since its name is first looked
    // up in resolve().
    entries_.push_back({property, target, std::move(resolve)});
}

void TFixups::invalidTarget() { throw EPropertyError::invalidValue(); }

void TFixups::resolve(TComponent* root) {
    // The queue is emptied before a callback runs, so a callback that calls add() cannot disturb
    // this loop; its entry waits for the next resolve(). When a target is missing, the throw drops
    // the entries not yet reached.
    std::vector<Entry> entries;
    entries.swap(entries_);
    for (Entry& e : entries) {
        TComponent* target = root->findComponent(e.target);
        // findComponent() searches what root owns, not root itself, so a reference to the root
        // needs this second comparison. An owned component of the same name wins.
        if (!target && root->name().compare(e.target, Qt::CaseInsensitive) == 0) target = root;
        if (!target) throw EPropertyError(QString::fromLatin1(texts::kNoSuchTarget).arg(e.property, e.target));
        e.resolve(target);
    }
}

// --- TComponent ----------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    // The owner keeps a raw pointer and deletes whatever is still in its list when it dies, so an
    // owned component that may be left to it must come from new.
    if (owner_) owner_->insertComponent(this);
}

TComponent::~TComponent() {
    destroying_ = true;
    // Watchers first, so every reference to this component is cleared before it goes.
    std::vector<TComponent*> watchers;
    // Taking the list out first keeps the loop steady when a notified watcher calls unwatch() on
    // this component.
    watchers.swap(watchers_);
    for (TComponent* w : watchers) {
        // The back link goes before the notification, so the watcher will not later reach for this
        // component from its own destructor.
        w->watchers_.erase(std::remove(w->watchers_.begin(), w->watchers_.end(), this), w->watchers_.end());
        // Derived destructors have already run here, so a watcher may compare this pointer with
        // its own references but must not use it as its derived class.
        w->notification(this, Operation::Remove);
    }
    // Owned components, last created first. Each removes itself from components_.
    while (!components_.empty()) delete components_.back();
    // The loop above, when it runs in the owner, depends on this step: without it components_
    // would never become empty.
    if (owner_) owner_->removeComponent(this);
}

void TComponent::setName(const QString& name) {
    // The comparison is exact, so changing "table1" to "Table1" carries on. The lookup below then
    // finds this very component, hence the other != this test.
    if (name == name_) return;
    if (!name.isEmpty() && !isIdentifier(name))
        throw EPropertyError(QString::fromLatin1(texts::kInvalidComponentName).arg(name));
    if (!name.isEmpty() && owner_) {
        TComponent* other = owner_->findComponent(name);
        if (other && other != this) throw EPropertyError(QString::fromLatin1(texts::kDuplicateComponentName).arg(name));
    }
    // Stored only after both checks, so a refused name leaves the old one in place.
    name_ = name;
}

TComponent* TComponent::findComponent(const QString& name) const {
    // Unnamed components are allowed, and an empty name would otherwise match the first of them.
    if (name.isEmpty()) return nullptr;
    for (TComponent* c : components_)
        if (c->name_.compare(name, Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}

void TComponent::endLoading() {
    // Cleared first, so that loaded() already runs with loading over.
    loading_ = false;
    loaded();
}

void TComponent::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    if (sameName(name, "Name")) {
        if (value.kind == PropertyValue::Kind::String)
            setName(value.text);
        else
            setName(value.toIdentifier(name));
        return;
    }
    // Designer positions of non-visual components; controls handle these themselves.
    if (sameName(name, "Left") || sameName(name, "Top")) {
        // The position is checked to be an integer and then dropped.
        value.toInteger(name);
        return;
    }
    throw EPropertyError::noSuchProperty(name);
}

// The link is entered on both sides, so whichever component dies first tells the other. Links are
// not counted: after two watch() calls a single unwatch() ends it.
void TComponent::watch(TComponent* other) {
    if (!other || other == this) return;
    if (std::find(watchers_.begin(), watchers_.end(), other) == watchers_.end()) watchers_.push_back(other);
    if (std::find(other->watchers_.begin(), other->watchers_.end(), this) == other->watchers_.end())
        other->watchers_.push_back(this);
}

void TComponent::unwatch(TComponent* other) {
    // The other component must still be alive, as its list is changed too.
    if (!other) return;
    watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), other), watchers_.end());
    other->watchers_.erase(std::remove(other->watchers_.begin(), other->watchers_.end(), this), other->watchers_.end());
}

void TComponent::insertComponent(TComponent* c) { components_.push_back(c); }

void TComponent::removeComponent(TComponent* c) {
    // Erased before the notification, so the owner no longer finds the component by name while it
    // clears its references.
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
    notification(c, Operation::Remove);
}

// --- TClassRegistry ------------------------------------------------------------------

TClassRegistry& TClassRegistry::instance() {
    // Built on first use, so classes can be registered during static initialisation whatever the
    // order of the source files.
    static TClassRegistry registry;
    return registry;
}

void TClassRegistry::add(const QString& className, Factory factory) {
    for (auto& entry : classes_)
        if (entry.first.compare(className, Qt::CaseInsensitive) == 0) {
            // A repeated name replaces the factory in place; a second entry would never be
            // reached, because create() stops at the first match.
            entry.second = std::move(factory);
            return;
        }
    classes_.emplace_back(className, std::move(factory));
}

TComponent* TClassRegistry::create(const QString& className, TComponent* owner) const {
    for (const auto& entry : classes_)
        if (entry.first.compare(className, Qt::CaseInsensitive) == 0) return entry.second(owner);
    throw EClassNotFound(QString::fromLatin1(texts::kClassNotFound).arg(className));
}

bool TClassRegistry::contains(const QString& className) const {
    return std::any_of(classes_.begin(), classes_.end(),
                       [&](const auto& entry) { return entry.first.compare(className, Qt::CaseInsensitive) == 0; });
}
