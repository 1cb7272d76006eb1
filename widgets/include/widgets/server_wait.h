// server_wait.h — what the window does while a call waits on a database server: a busy cursor
// at once and, after about a second, a small modal "Waiting for the server…" box whose Cancel
// (or Esc) asks the server to cancel the call. The call runs on the GUI thread; while it
// waits, a nested event loop repaints and serves the box only: input to the other windows,
// their closing and timers are held off, so that nothing starts another dataset operation
// meanwhile (and the dataset layer refuses one that would).
#pragma once

#include <engine/engine.h>

#include <chrono>

class QDialog;

class ServerWaitHandler final : public engine::WaitHandler {
public:
    /// How long a wait runs before the box appears.
    static constexpr std::chrono::milliseconds kBoxDelay{1000};

    void waitBegin() noexcept override;
    bool waitPoll() noexcept override;
    void waitEnd() noexcept override;

    /// The box while it shows, else null (for tests).
    static QDialog* box();
};

/// Installs the handler and the notice for the default session (TApplication does).
void installServerWait();
