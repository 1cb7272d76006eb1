// table.cpp — TTable: a dataset over one table file, opened through the default session.
// Opening: the session is started, the database connection for DatabaseName is found (a
// directory gets a temporary one), the table type comes from the extension, the file name
// is built, and the engine opens the table (shared and read-write unless Exclusive or
// ReadOnly say otherwise), asking for a password and retrying while it reports
// insufficient rights. Also registers the dataset layer's component classes.
#include "dataset_p.h"

#include <datasets/session.h>
#include <datasets/table.h>

#include <QFileInfo>

#include <algorithm>

namespace {

QString extensionOf(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = std::max(name.lastIndexOf(u'\\'), name.lastIndexOf(u'/'));
    return dot > slash ? name.mid(dot) : QString();
}

QString defaultExtension(TTableType type) {
    switch (type) {
    case ttXBase:
    case ttXBaseCdx: return QStringLiteral(".DBF");
    case ttASCII: return QStringLiteral(".TXT");
    default: return QStringLiteral(".DB");
    }
}

bool endsWithDelimiter(const QString& directory) { return directory.endsWith(u'\\') || directory.endsWith(u'/'); }

}  // namespace

TTable::TTable(TComponent* owner) : TDataSet(owner) {}

TTable::~TTable() {
    close();
    auto& clients = Session().clients_;
    clients.erase(std::remove(clients.begin(), clients.end(), this), clients.end());
}

void TTable::setDatabaseName(const QString& name) {
    if (active()) throw EDatabaseError(QString::fromLatin1(texts::kOpenDataset));
    databaseName_ = name;
}

void TTable::setTableName(const QString& name) {
    if (active()) throw EDatabaseError(QString::fromLatin1(texts::kOpenDataset));
    tableName_ = name;
}

void TTable::setTableType(TTableType type) {
    if (active()) throw EDatabaseError(QString::fromLatin1(texts::kOpenDataset));
    tableType_ = type;
}

void TTable::setExclusive(bool value) {
    if (active()) throw EDatabaseError(QString::fromLatin1(texts::kOpenDataset));
    exclusive_ = value;
}

void TTable::setReadOnly(bool value) {
    if (active()) throw EDatabaseError(QString::fromLatin1(texts::kOpenDataset));
    readOnly_ = value;
}

TTableType TTable::resolvedTableType() const {
    if (tableType_ != ttDefault) return tableType_;
    const QString ext = extensionOf(tableName_);
    if (ext.compare(u".DB", Qt::CaseInsensitive) == 0) return ttNative;
    if (ext.compare(u".TXT", Qt::CaseInsensitive) == 0) return ttASCII;
    if (ext.compare(u".DBF", Qt::CaseInsensitive) == 0) {
        // A memo (.FPT) or compound index (.CDX) file of the same base name beside the table.
        const QString base = tableFileName().chopped(ext.size());
        engine::Session& engine = Session().engine();
        for (const char* companion : {".FPT", ".CDX"}) {
            std::string host;
            check(engine.mapPath((base + QLatin1String(companion)).toStdString(), &host));
            if (QFileInfo::exists(QString::fromStdString(host))) return ttXBaseCdx;
        }
        return ttXBase;
    }
    return ttDefault;  // left to the engine
}

QString TTable::tableFileName() const {
    QString name = tableName_;
    if (extensionOf(name).isEmpty() && !name.isEmpty()) name += defaultExtension(tableType_);
    if (databaseName_.isEmpty() || !TDatabase::isDirectoryName(databaseName_.toLocal8Bit())) return name;
    if (endsWithDelimiter(databaseName_)) return databaseName_ + name;
    // A host path (no drive, no backslash) is joined with the host's own delimiter.
    const bool hostPath = !databaseName_.contains(u'\\') && !databaseName_.contains(u':');
    return databaseName_ + (hostPath ? u'/' : u'\\') + name;
}

bool TTable::canModify() const { return !readOnly_ && TDataSet::canModify(); }

void TTable::setProperty(const QString& name, const PropertyValue& value, TFixups& fixups) {
    auto is = [&name](const char* property) { return sameName(name, property); };
    if (is("DatabaseName"))
        setDatabaseName(value.toString(name));
    else if (is("TableName"))
        setTableName(value.toString(name));
    else if (is("Exclusive"))
        setExclusive(value.toBool(name));
    else if (is("ReadOnly"))
        setReadOnly(value.toBool(name));
    else if (is("Active"))
        setActive(value.toBool(name));
    else if (is("TableType")) {
        static const QStringList types = {QStringLiteral("ttDefault"), QStringLiteral("ttNative"),
                                          QStringLiteral("ttXBase"), QStringLiteral("ttXBaseCdx"),
                                          QStringLiteral("ttASCII")};
        const qsizetype i = indexOfName(types, value.toIdentifier(name));
        if (i < 0) throw EPropertyError::invalidValue();
        setTableType(static_cast<TTableType>(i));
    } else {
        TDataSet::setProperty(name, value, fixups);
    }
}

std::unique_ptr<engine::Cursor> TTable::openCursor() {
    TSession& session = Session();
    session.start();
    session.openDatabase(databaseName_);  // a directory gets its temporary connection
    // The type decides only the default extension (in tableFileName); whether such a file
    // can be opened is the engine's call.
    const QString fileName = tableFileName();
    const auto mode = exclusive_ ? engine::OpenMode::Exclusive : engine::OpenMode::Shared;
    const auto access = readOnly_ ? engine::Access::ReadOnly : engine::Access::ReadWrite;
    std::unique_ptr<engine::Cursor> cursor;
    for (;;) {
        // The file name holds the connection's directory already.
        const engine::Status status = session.engine().openTable({}, fileName.toStdString(), mode, access, &cursor);
        if (status.ok()) break;
        // A protected table: ask for a password and try again, until the user cancels.
        if (status.code == engine::InsufficientRights && session.getPassword()) continue;
        throw EDBEngineError(status);
    }
    if (std::find(session.clients_.begin(), session.clients_.end(), this) == session.clients_.end())
        session.clients_.push_back(this);
    return cursor;
}

void registerDatasetClasses() {
    TClassRegistry& registry = TClassRegistry::instance();
    registry.add(QStringLiteral("TTable"), [](TComponent* owner) { return new TTable(owner); });
    registry.add(QStringLiteral("TDataSource"), [](TComponent* owner) { return new TDataSource(owner); });
}
