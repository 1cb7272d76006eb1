// session.h — TSession: the engine session of this process. The default session, named
// "Default", exists from process start; it loads and initialises the engine library on
// first use, holds the password list, and keeps the temporary database connections that
// tables open by directory.
#pragma once

#include <datasets/component.h>

#include <engine/engine.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TDataSet;

/// A database connection: here always a temporary one named after a directory.
class TDatabase {
public:
    TDatabase(QString databaseName, QString directory);
    const QString& databaseName() const { return databaseName_; }
    /// The working directory tables of this connection are opened in.
    const QString& directory() const { return directory_; }
    /// Whether a database name names a directory: empty, or containing ":" or "\" (or "/",
    /// the host's own delimiter, so a host path is a directory too).
    /// Bytes that are the trailing bytes of a multi-byte character (as isLeadByte says of the
    /// byte before them) do not count.
    static bool isDirectoryName(const QByteArray& name, const std::function<bool(unsigned char)>& isLeadByte = {});

private:
    QString databaseName_;
    QString directory_;
};

class TSession {
public:
    /// Shows the password dialog; returns false when the user cancelled.
    using PasswordPrompt = std::function<bool(TSession& session)>;

    explicit TSession(QString name);
    ~TSession();

    const QString& sessionName() const { return name_; }
    bool active() const;
    /// Loads and initialises the engine if not yet done. Throws EDBEngineError
    /// "An error occurred while attempting to initialize the database engine (error $%.4x)"
    /// ($2108 when the library cannot be found).
    void start();
    /// Closes every database and releases the engine.
    void close();
    /// The engine session; start()s first.
    engine::Session& engine();

    /// Where the engine library is looked for. Default: beside the executable's lib/
    /// folder ("<exe dir>/../lib/browse/libtableengine.so"), then the loader's search path.
    void setEngineLibraryPath(const QString& path);

    void addPassword(const QString& password);
    void removePassword(const QString& password);
    void removeAllPasswords();
    /// Installed by the widget layer; without one, a password request counts as cancelled.
    void setPasswordPrompt(PasswordPrompt prompt);
    /// Runs the prompt. False when there is none or the user cancelled.
    bool getPassword();

    /// Installed by the widget layer: told while a call of this session waits on a database
    /// server, and asked whether the user wants to cancel it (engine::WaitHandler). Without
    /// one, a call waits until the server answers or its connection ends.
    void setWaitHandler(engine::WaitHandler* handler);
    /// Whether a call of this session waits on a server now. While it does, the host's event
    /// loop runs inside the call; no dataset may start another (the cursors refuse it).
    bool waiting() const { return waiting_ > 0; }
    /// Whether the user asked for a cancel since the last time this was asked; asked before
    /// and after a write, so that a write that succeeded all the same can say so.
    bool takeCancelAsked();
    /// Installed by the widget layer: tells the user something that is not an error (a
    /// change saved although its wait was cancelled). Without one, nothing is told.
    using Notice = std::function<void(const QString& text)>;
    void setNotice(Notice notice);
    void notice(const QString& text) const;

    /// The connection for a database name: a declared one, or a new temporary one when the
    /// name is a directory. Throws EDatabaseError for an unknown alias.
    TDatabase& openDatabase(const QString& databaseName);
    const std::vector<std::unique_ptr<TDatabase>>& databases() const { return databases_; }

private:
    friend class TTable;  // registers the tables it opens, so close() can close them first

    QString name_;
    QString libraryPath_;
    void* library_ = nullptr;
    std::unique_ptr<engine::Session> engine_;
    PasswordPrompt prompt_;
    /// Forwards the engine's waits to the host's handler, counting them and the cancels.
    class WaitRelay final : public engine::WaitHandler {
    public:
        explicit WaitRelay(TSession& session) : session_(session) {}
        void waitBegin() noexcept override;
        bool waitPoll() noexcept override;
        void waitEnd() noexcept override;

    private:
        TSession& session_;
    };
    WaitRelay relay_{*this};
    engine::WaitHandler* waitHandler_ = nullptr;
    int waiting_ = 0;
    bool cancelAsked_ = false;
    Notice notice_;
    std::vector<std::unique_ptr<TDatabase>> databases_;
    QStringList passwords_;  ///< also handed to the engine session when it starts
    std::vector<TDataSet*> clients_;  ///< tables with a cursor from this session
};

/// The default session, "Default", created when the process starts.
TSession& Session();
