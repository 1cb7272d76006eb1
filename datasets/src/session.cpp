// session.cpp — TSession and TDatabase: loading the engine library on first use, the
// password list and its prompt, and the temporary database connections named after a
// directory. The default session "Default" is created when the process starts.
#include <datasets/dataset.h>
#include <datasets/errors.h>
#include <datasets/session.h>
#include <engine/library_path.h>

#include <dlfcn.h>

#include <utility>

namespace {

[[noreturn]] void initFailed(std::uint16_t code) {
    const QString text = QString::asprintf(texts::kEngineInitFailed, code);
    throw EDBEngineError(engine::Status::error(code, text.toStdString()));
}

/// The engine library in the program's private library folder ("../lib/browse" from the
/// folder of the program this code is linked into).
std::string besideExecutable() {
    return engine::libraryBeside(reinterpret_cast<const void*>(&initFailed), BROWSE_LIBDIR_FROM_BIN,
                                 "libtableengine.so");
}

/// The library stays mapped after dlclose (RTLD_NODELETE): the engine and the client libraries
/// it pulls in keep thread-local storage, which must outlive every thread that touched it.
void* openLibrary(const std::string& path) {
    return path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

}  // namespace

// --- TDatabase ----------------------------------------------------------------------------

TDatabase::TDatabase(QString databaseName, QString directory)
    : databaseName_(std::move(databaseName)), directory_(std::move(directory)) {}

bool TDatabase::isDirectoryName(const QByteArray& name, const std::function<bool(unsigned char)>& isLeadByte) {
    if (name.isEmpty()) return true;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (isLeadByte && isLeadByte(byte)) {
            ++i;  // the next byte is this character's trail byte, whatever its value
            continue;
        }
        // "/" too: the host's own delimiter, so host paths name directories as well.
        if (byte == ':' || byte == '\\' || byte == '/') return true;
    }
    return false;
}

// --- TSession -----------------------------------------------------------------------------

TSession::TSession(QString name) : name_(std::move(name)) {}

TSession::~TSession() { close(); }

bool TSession::active() const { return engine_ != nullptr; }

void TSession::setEngineLibraryPath(const QString& path) { libraryPath_ = path; }

void TSession::start() {
    if (engine_) return;
    void* library = nullptr;
    if (!libraryPath_.isEmpty()) {
        library = openLibrary(libraryPath_.toStdString());
    } else {
        library = openLibrary(besideExecutable());
        if (!library) library = openLibrary("libtableengine.so");
    }
    if (!library) initFailed(engine::EngineMissing);
    using Create = engine::Session* (*)(int, engine::Status*);
    auto create = reinterpret_cast<Create>(dlsym(library, "tableEngineCreateSession"));
    if (!create) {
        dlclose(library);
        initFailed(engine::InitFailed);
    }
    engine::Status status;
    engine::Session* session = create(engine::kApiVersion, &status);
    if (!session) {
        dlclose(library);
        initFailed(status.code != engine::Ok ? status.code : static_cast<std::uint16_t>(engine::InitFailed));
    }
    library_ = library;
    engine_.reset(session);
    engine_->setWaitHandler(&relay_);
    for (const QString& password : passwords_) check(engine_->addPassword(password.toStdString()));
}

void TSession::close() {
    // Tables first: a cursor must not outlive the engine session that opened it.
    const std::vector<TDataSet*> clients = clients_;
    for (TDataSet* table : clients) table->close();
    clients_.clear();
    databases_.clear();
    engine_.reset();
    if (library_) {
        dlclose(library_);
        library_ = nullptr;
    }
}

engine::Session& TSession::engine() {
    start();
    return *engine_;
}

void TSession::addPassword(const QString& password) {
    if (password.isEmpty()) return;
    if (!passwords_.contains(password)) passwords_.append(password);
    if (engine_) check(engine_->addPassword(password.toStdString()));
}

void TSession::removePassword(const QString& password) {
    passwords_.removeAll(password);
    if (engine_) engine_->removePassword(password.toStdString());
}

void TSession::removeAllPasswords() {
    passwords_.clear();
    if (engine_) engine_->removeAllPasswords();
}

void TSession::setPasswordPrompt(PasswordPrompt prompt) { prompt_ = std::move(prompt); }

bool TSession::getPassword() { return prompt_ ? prompt_(*this) : false; }

void TSession::setWaitHandler(engine::WaitHandler* handler) { waitHandler_ = handler; }

bool TSession::takeCancelAsked() { return std::exchange(cancelAsked_, false); }

void TSession::setNotice(Notice notice) { notice_ = std::move(notice); }

void TSession::notice(const QString& text) const {
    if (notice_) notice_(text);
}

void TSession::WaitRelay::waitBegin() noexcept {
    ++session_.waiting_;
    if (session_.waitHandler_) session_.waitHandler_->waitBegin();
}

bool TSession::WaitRelay::waitPoll() noexcept {
    const bool cancel = session_.waitHandler_ && session_.waitHandler_->waitPoll();
    if (cancel) session_.cancelAsked_ = true;
    return cancel;
}

void TSession::WaitRelay::waitEnd() noexcept {
    if (session_.waitHandler_) session_.waitHandler_->waitEnd();
    --session_.waiting_;
}

TDatabase& TSession::openDatabase(const QString& databaseName) {
    for (const auto& database : databases_)
        if (database->databaseName().compare(databaseName, Qt::CaseInsensitive) == 0) return *database;
    if (!TDatabase::isDirectoryName(databaseName.toLocal8Bit()))
        throw EDatabaseError(QString::fromLatin1(texts::kDatabaseNotFound).arg(databaseName));
    // A temporary connection to the engine's local-file database, working in that directory.
    databases_.push_back(std::make_unique<TDatabase>(databaseName, databaseName));
    return *databases_.back();
}

TSession& Session() {
    static TSession session(QStringLiteral("Default"));
    return session;
}

namespace {
// The default session exists from process start, before any code asks for it.
[[maybe_unused]] TSession& defaultSession = Session();
}  // namespace
