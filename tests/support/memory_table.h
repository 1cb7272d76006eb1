// memory_table.h — TMemoryTable, a TDataSet whose cursor is a MemoryCursor (memory_cursor.h),
// for dataset and widget tests that need a dataset without table files.
#pragma once

#include "memory_cursor.h"

#include <datasets/dataset.h>

namespace test_support {

/// A dataset over a MemoryStore. Each open creates a fresh MemoryCursor on the store.
class TMemoryTable : public TDataSet {
public:
    explicit TMemoryTable(TComponent* owner, engine::Schema schema = {},
                          const std::vector<engine::Record>& records = {});
    ~TMemoryTable() override;
    QString className() const override { return QStringLiteral("TMemoryTable"); }

    const std::shared_ptr<MemoryStore>& store() const { return store_; }
    /// The cursor of the open dataset, or null when closed.
    MemoryCursor* cursor() const { return active() ? cursor_ : nullptr; }
    /// Session number given to the cursors this table opens (default 1).
    void setSession(int session) { session_ = session; }

protected:
    std::unique_ptr<engine::Cursor> openCursor() override;

private:
    std::shared_ptr<MemoryStore> store_;
    MemoryCursor* cursor_ = nullptr;
    int session_ = 1;
};

}  // namespace test_support
