// delay_proxy.h — a TCP relay on the loopback interface that holds every byte for a fixed
// time in each direction, so that a test or a benchmark can talk to its local PostgreSQL
// server as if the server were across a city (25 ms each way: a 50 ms round trip).
//
// Each accepted connection gets a connection of its own to the target port and two relay
// threads, one per direction. A thread reads what arrives, stamps it with the time it may go
// on (arrival + delay) and writes it out once that time has come, in the order it arrived;
// it sleeps in ppoll() until data arrives, its next chunk falls due, the far side can take
// more, or the proxy stops, so it never spins. An end of stream is passed on after the same
// delay; an error on either side ends both directions of that connection.
// stop() (and the destructor) wakes every thread, closes every socket and returns once the
// threads are gone; it takes no longer than the threads need to see the wake-up.
#pragma once

#include <chrono>
#include <memory>

namespace test_pg {

class DelayProxy {
public:
    /// Listens on a free loopback port and relays to 127.0.0.1:targetPort, holding the bytes
    /// `oneWay` in each direction. Throws std::runtime_error saying what failed.
    DelayProxy(int targetPort, std::chrono::milliseconds oneWay);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    /// The loopback port the proxy listens on.
    int port() const;
    /// Connections accepted so far.
    int connections() const;
    /// Stops listening and ends every relayed connection (both sides see them close).
    /// Idempotent.
    void stop();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace test_pg
