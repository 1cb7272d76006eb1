// pg_shared.cpp — the test process's one PostgreSQL server (pg_server.h), stopped by a test
// environment when the tests end.
#include "pg_server.h"

#include <gtest/gtest.h>

#include <memory>

namespace test_pg {
namespace {
std::unique_ptr<Server>& sharedSlot() {
    static std::unique_ptr<Server> server;
    return server;
}

/// Stops the shared server when the tests end, whatever their outcome.
class StopSharedServer : public testing::Environment {
public:
    void TearDown() override { sharedSlot().reset(); }
};
[[maybe_unused]] testing::Environment* const kStopSharedServer =
    testing::AddGlobalTestEnvironment(new StopSharedServer);
}  // namespace

Server& sharedServer() {
    if (!sharedSlot()) sharedSlot() = std::make_unique<Server>();
    if (!sharedSlot()->isRunning()) sharedSlot()->start();
    return *sharedSlot();
}

}  // namespace test_pg
