// component_test.cpp — the component base: ownership and destruction order, names,
// properties from a description, the loading protocol, reference fixups and the class
// registry.
#include "memory_table.h"
#include "test_util.h"

#include <datasets/errors.h>
#include <datasets/table.h>

#include <gtest/gtest.h>

namespace {

// Shared by every Probe in this program, so a test that reads it must clear it first; probes
// destroyed in other tests leave their names here too.
std::vector<std::string> destroyed;

// A component that makes the base's callbacks observable: its destructor logs its name, loaded()
// logs the loading flag, and notification() drops a reference whose target is going away.
class Probe : public TComponent {
public:
    // The owner is passed to the base before the name is set, so the name is checked against
    // siblings. If setName throws, ~Probe does not run and nothing is added to the destroyed list.
    Probe(TComponent* owner, const char* name) : TComponent(owner) { setName(name); }
    ~Probe() override { destroyed.push_back(name().toStdString()); }
    QString className() const override { return QStringLiteral("TProbe"); }
    std::vector<std::string> loadedAt;
    // Not owned; notification() resets it to null when the target is removed.
    TComponent* ref = nullptr;

    void refer(TComponent* other) {
        ref = other;
        watch(other);
    }

protected:
    // Records the flag as seen from inside the call, so a test can tell whether it was cleared
    // before or after loaded() ran, and how often that happened.
    void loaded() override { loadedAt.push_back(isLoading() ? "loading" : "done"); }
    void notification(TComponent* c, Operation op) override {
        if (op == Operation::Remove && c == ref) ref = nullptr;
    }
};

PropertyValue identifier(const char* text) {
    PropertyValue v;
    v.kind = PropertyValue::Kind::Identifier;
    v.text = QString::fromLatin1(text);
    return v;
}

// Leaves kind at PropertyValue's default, which the callers rely on to mean an integer.
PropertyValue integer(long long n) {
    PropertyValue v;
    v.integer = n;
    return v;
}

}  // namespace

TEST(Component, OwnerDestroysOwnedLastCreatedFirst) {
    destroyed.clear();
    auto* form = new Probe(nullptr, "Form1");
    new Probe(form, "DBGrid1");
    new Probe(form, "DBNavigator1");
    auto* table = new Probe(form, "Table1");
    // Owned by Table1 rather than the form, so its place in the order shows that destruction is
    // nested.
    new Probe(table, "Field1");
    new Probe(form, "DataSource1");
    // Form1 logs itself, then its children go in reverse order of creation: DataSource1, Table1
    // (which takes Field1 with it), DBNavigator1, DBGrid1.
    delete form;
    // A destructor body runs before its owned components go, hence Table1 before Field1.
    EXPECT_EQ(destroyed,
              (std::vector<std::string>{"Form1", "DataSource1", "Table1", "Field1", "DBNavigator1", "DBGrid1"}));
}

TEST(Component, DestroyedComponentLeavesItsOwner) {
    Probe form(nullptr, "Form1");
    auto* a = new Probe(&form, "A");
    new Probe(&form, "B");
    // The form must forget the component here, or it would delete it a second time when it leaves
    // scope.
    delete a;
    ASSERT_EQ(form.components().size(), 1u);
    // The lower-case "b" finds "B": lookup ignores case.
    EXPECT_EQ(form.findComponent("b")->name(), "B");
    EXPECT_EQ(form.findComponent("A"), nullptr);
}

TEST(Component, ReferenceIsClearedWhenTargetGoesAway) {
    Probe form(nullptr, "Form1");
    auto* source = new Probe(&form, "DataSource1");
    auto* table = new Probe(&form, "Table1");
    source->refer(table);
    delete table;
    EXPECT_EQ(source->ref, nullptr);
    // And the other way round: the dead referrer is no longer told anything.
    auto* other = new Probe(&form, "Table2");
    source->refer(other);
    delete source;
    delete other;
}

TEST(Component, NamesAreIdentifiersAndUniqueInTheirOwner) {
    Probe form(nullptr, "Form1");
    new Probe(&form, "Table1");
    // Differs from Table1 in case only, and still counts as a duplicate.
    EXPECT_EQ(messageOf<EPropertyError>([&] { new Probe(&form, "table1"); }),
              "A component named table1 already exists");
    EXPECT_EQ(messageOf<EPropertyError>([&] { new Probe(&form, "1x"); }),
              "Component name \"1x\" is not a valid identifier");
}

TEST(Component, PropertiesFromADescription) {
    TDataSource source(nullptr);
    TFixups fixups;
    source.setProperty("Left", integer(176), fixups);  // designer positions are accepted
    source.setProperty("Top", integer(48), fixups);
    source.setProperty("AutoEdit", identifier("False"), fixups);
    EXPECT_FALSE(source.autoEdit());
    EXPECT_EQ(messageOf<EPropertyError>([&] { source.setProperty("Colour", integer(1), fixups); }),
              "Property Colour does not exist");
    // An integer is refused for this property; 1 is not taken as True.
    EXPECT_EQ(messageOf<EPropertyError>([&] { source.setProperty("Enabled", integer(1), fixups); }),
              "Invalid property value");
}

TEST(Component, FixupsResolveReferencesByNameAfterAllExist) {
    TComponent* none = nullptr;
    Probe form(none, "Form1");
    auto* source = new TDataSource(&form);
    source->setName("DataSource1");
    TFixups fixups;
    // Table1 does not exist yet, so the name waits in fixups until resolve() looks it up under the
    // form.
    source->setProperty("DataSet", identifier("Table1"), fixups);
    auto* table = new test_support::TMemoryTable(&form);
    table->setName("Table1");
    fixups.resolve(&form);
    EXPECT_EQ(source->dataSet(), table);

    source->setProperty("DataSet", identifier("Table9"), fixups);
    EXPECT_EQ(messageOf<EPropertyError>([&] { fixups.resolve(&form); }),
              "Property DataSet refers to Table9, which does not exist");
}

TEST(Component, ActiveWhileLoadingOpensInLoaded) {
    test_support::TMemoryTable table(nullptr, test_support::makeSchema("Name alpha(5)"), {{std::string("A")}});
    TFixups fixups;
    table.beginLoading();
    // While loading, the request is only remembered; endLoading() carries it out.
    table.setActive(true);
    EXPECT_FALSE(table.active());
    table.endLoading();
    EXPECT_TRUE(table.active());
    EXPECT_FALSE(table.isLoading());
}

TEST(Component, LoadedRunsAfterTheFlagIsCleared) {
    Probe p(nullptr, "P");
    p.beginLoading();
    EXPECT_TRUE(p.isLoading());
    p.endLoading();
    // A single "done" shows that loaded() ran once, with the flag already cleared.
    EXPECT_EQ(p.loadedAt, std::vector<std::string>{"done"});
}

TEST(ClassRegistry, CreatesRegisteredDatasetClasses) {
    // Must come before create(), which throws EClassNotFound for a class name that is not
    // registered.
    registerDatasetClasses();
    TClassRegistry& registry = TClassRegistry::instance();
    Probe form(nullptr, "Form1");
    TComponent* table = registry.create("TTable", &form);
    TComponent* source = registry.create("TDataSource", &form);
    EXPECT_EQ(table->className(), "TTable");
    EXPECT_EQ(source->className(), "TDataSource");
    EXPECT_EQ(table->owner(), &form);
    EXPECT_TRUE(registry.contains("TTable"));
    EXPECT_EQ(messageOf<EClassNotFound>([&] { registry.create("TNoSuch", &form); }), "Class TNoSuch not found");
}
