// memory_table.cpp — TMemoryTable (see memory_table.h).
#include "memory_table.h"

namespace test_support {

TMemoryTable::TMemoryTable(TComponent* owner, engine::Schema schema, const std::vector<engine::Record>& records)
    : TDataSet(owner), store_(std::make_shared<MemoryStore>()) {
    // The schema goes in first, because load() sizes records and numbers AutoInc fields by it.
    store_->schema = std::move(schema);
    store_->load(records);
}

TMemoryTable::~TMemoryTable() { close(); }

std::unique_ptr<engine::Cursor> TMemoryTable::openCursor() {
    auto cursor = std::make_unique<MemoryCursor>(store_, session_);
    // Kept without ownership, which passes to the caller; cursor() hands it out only while active.
    cursor_ = cursor.get();
    return cursor;
}

}  // namespace test_support
