// grid_fixture.h — a grid over an in-memory table in a small window, shared by the grid
// tests: the table (TMemoryTable), its data source, the grid, and a second control in the
// same window to take the focus away. Message boxes are answered by a responder that
// records them; beeps are counted by the dialogs layer.
#pragma once

#include <widgets/application.h>
#include <widgets/dbgrid.h>
#include <widgets/dialogs.h>

#include <datasets/dataset.h>
#include <datasets/errors.h>
#include <datasets/fields.h>
#include <memory_table.h>

#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace grid_test {

/// A letter a record is named by: "A".."Z", then "A1", "B1", ...
inline std::string letters(int i) {
    std::string s(1, char('A' + i % 26));
    if (i >= 26) s += std::to_string(i / 26);
    return s;
}

/// Records for the schema "Name alpha(10); Qty short; Note alpha(20)": ("A", 1, "a"), ...
inline std::vector<engine::Record> letterRecords(int count) {
    std::vector<engine::Record> rows;
    for (int i = 0; i < count; ++i) {
        std::string note = letters(i);
        for (char& c : note) c = char(c | 0x20);
        rows.push_back({letters(i), std::int64_t(i + 1), note});
    }
    return rows;
}

inline const char* const kLetterSchema = "Name alpha(10); Qty short; Note alpha(20)";

/// A dataset whose engine gives no record numbers: the grid's bar has five positions.
class UnsequencedTable : public test_support::TMemoryTable {
public:
    using TMemoryTable::TMemoryTable;
    bool isSequenced() const override { return false; }
};

/// A table that counts how often the controls ask it for the record count: each refresh of
/// the grid's vertical bar asks once.
class CountingTable : public test_support::TMemoryTable {
public:
    using TMemoryTable::TMemoryTable;
    long long recordCount() const override {
        ++countAsked;
        return TMemoryTable::recordCount();
    }
    mutable long long countAsked = 0;
};

struct GridFixture {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QLineEdit* other = nullptr;
    std::unique_ptr<test_support::TMemoryTable> table;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TDBGrid> grid;
    std::vector<MessageRequest> boxes;
    ModalResult answer = ModalResult::OK;

    explicit GridFixture(const char* schema = kLetterSchema, std::vector<engine::Record> records = letterRecords(30),
                         bool sequenced = true, QSize size = QSize(420, 200)) {
        if (sequenced)
            table = std::make_unique<CountingTable>(nullptr, test_support::makeSchema(schema), records);
        else
            table = std::make_unique<UnsequencedTable>(nullptr, test_support::makeSchema(schema), records);
        source = std::make_unique<TDataSource>(nullptr);
        source->setDataSet(table.get());
        grid = std::make_unique<TDBGrid>(nullptr);
        grid->setParentWidget(window.get());
        grid->setBounds(0, 0, size.width(), size.height());
        other = new QLineEdit(window.get());
        other->setGeometry(0, size.height() + 4, 100, 22);
        window->resize(size.width(), size.height() + 30);
        grid->setDataSource(source.get());
        table->open();
        setMessageResponder([this](const MessageRequest& r) {
            boxes.push_back(r);
            return answer;
        });
        resetBeepCount();
        window->show();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
        grid->widget()->setFocus();
    }

    ~GridFixture() {
        setMessageResponder(nullptr);
        grid.reset();
        source.reset();
        table.reset();
    }

    QWidget* viewport() const { return grid->viewport(); }
    test_support::MemoryStore& store() const { return *table->store(); }
    /// The record the grid shows as current, 1-based; -1 while inserting.
    long long recNo() const { return table->recNo(); }

    void key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(focusTarget(), Qt::Key(key), mods);
    }
    void type(const QString& text) {
        for (QChar c : text) QTest::keyClick(focusTarget(), c.toLatin1());
    }
    /// Where keys go: the cell editor while it has the focus, else the viewport.
    QWidget* focusTarget() const {
        QWidget* editor = grid->inplaceEditor();
        return editor->isVisible() && editor->hasFocus() ? editor : viewport();
    }
    void click(int column, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::mouseClick(viewport(), Qt::LeftButton, mods, grid->cellRect(column, row).center());
    }
    /// Goes to record n (1-based) the way the user would not: directly, for set-up.
    void goTo(long long n) { table->setRecNo(n); }
    /// The Name value stored in the table for record n (1-based).
    std::string storedName(int n) const { return std::get<std::string>(store().rows.at(n - 1).values.at(0)); }
};

/// Runs a QtTest class under the application object, whose event dispatch catches and
/// shows the errors the grid's handlers raise (through the responder in the fixture).
template <class Test>
int run(int argc, char** argv) {
    TApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace grid_test
