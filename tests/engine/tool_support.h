// tool_support.h — what the tabletool tests share: running it, files for it, and a fixture
// whose tables live in one DOS directory on either driver.
#pragma once

#include "pg_server.h"
#include "test_support.h"

#include <fstream>

namespace engine_test {

/// Runs tabletool with `args`; its output and error output go to *out.
inline int tool(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& input = {}) {
    std::vector<std::string> argv = {TABLETOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, out, input);
}

inline std::string write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

/// The test's tables are in C:\DB: a folder, or (on the server) the test's schema, which the
/// engine configuration maps that directory to.
class Tabletool : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        if (!server_.empty()) test_pg::writeEngineConf(dir_ + "/config", "C:\\DB", server_, schema_);
    }
    static std::string table(const std::string& name) { return "C:\\DB\\" + name; }
    std::string write(const std::string& name, const std::string& text) { return engine_test::write(file(name), text); }
    /// Whether the table exists (opens it to see).
    bool exists(const std::string& name) {
        std::unique_ptr<engine::Cursor> c;
        const engine::Status s =
            session_->openTable("", table(name), engine::OpenMode::Shared, engine::Access::ReadOnly, &c);
        EXPECT_TRUE(s.ok() || s.code == engine::TableNotFound || s.code == engine::PathNotFound)
            << s.stack.front().text;
        return s.ok();
    }
};

}  // namespace engine_test
