// table.h — TTable: a dataset over one table file in a directory, opened through the
// default session's engine. Builds the file name (the table type gives only its default
// extension), retries the open with the password dialog while the engine reports
// insufficient rights, and creates one field object per column.
#pragma once

#include <datasets/dataset.h>

enum TTableType { ttDefault, ttNative, ttXBase, ttXBaseCdx, ttASCII };

class TTable : public TDataSet {
public:
    explicit TTable(TComponent* owner);
    ~TTable() override;
    QString className() const override { return QStringLiteral("TTable"); }

    /// A directory path (contains ":" or "\", or is empty) or the name of a database.
    const QString& databaseName() const { return databaseName_; }
    void setDatabaseName(const QString& name);
    const QString& tableName() const { return tableName_; }
    void setTableName(const QString& name);
    TTableType tableType() const { return tableType_; }
    void setTableType(TTableType type);
    bool exclusive() const { return exclusive_; }
    void setExclusive(bool value);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool value);

    /// tableType(), or when ttDefault the type the extension suggests; the open does not use it.
    TTableType resolvedTableType() const;
    /// Directory + "\" (unless it ends with a delimiter) + table name (+ default extension).
    QString tableFileName() const;

    bool canModify() const override;

    /// Properties "DatabaseName", "TableName", "TableType", "Exclusive", "ReadOnly", "Active".
    void setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) override;

protected:
    std::unique_ptr<engine::Cursor> openCursor() override;

private:
    QString databaseName_;
    QString tableName_;
    TTableType tableType_ = ttDefault;
    bool exclusive_ = false;
    bool readOnly_ = false;
};

/// Registers TTable and TDataSource with TClassRegistry, so window descriptions can create
/// them. Called once by the application's start-up; calling it again does no harm.
void registerDatasetClasses();
