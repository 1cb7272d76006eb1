// server_driver_test.cpp — the server driver is a module loaded on first use from the library
// folder beside the program that holds the engine: a copy of tabletool and the libraries in a
// folder of their own works on table files whatever state the module is in there, and a server
// table gets a clear error naming the module's file when it is missing or broken; the module
// is taken from the copy's own folder (even when the copy is run through a link elsewhere),
// never from the build's. Nothing that only works on files links the client library.
#include "test_support.h"

#include <filesystem>
#include <fstream>

namespace engine_test {
namespace {

namespace fs = std::filesystem;

enum class Module { Missing, NotALibrary, NoEntryPoint, Installed };

struct ModuleCase {
    const char* name;
    Module module;
    std::vector<const char*> expected;  // in tabletool's message for the server table; "$MODULE" is its path
    const char* unexpected;  // never in it
    bool throughLink = false;  // tabletool is run by a link to it in another folder
};

class ServerDriver : public EngineTest, public testing::WithParamInterface<ModuleCase> {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        fs::create_directories(file("inst/bin"));
        fs::create_directories(file("inst/lib/browse"));
        fs::copy_file(TABLETOOL_PATH, file("inst/bin/tabletool"));
        fs::copy_file(builtLib("libtableengine.so"), file("inst/lib/browse/libtableengine.so"));
        // C:\SRV is on a server nobody listens for: once the module loads, opening fails there.
        fs::create_directories(dir_ + "/config/browse");
        std::ofstream(dir_ + "/config/browse/engine.conf")
            << "[C:\\SRV]\nserver = host=" << dir_ << "/nobody dbname=office connect_timeout=2\nschema = s\n";
    }
    /// A library as the build left it beside tabletool.
    static fs::path builtLib(const char* name) {
        return fs::path(TABLETOOL_PATH).parent_path() / BROWSE_LIBDIR_FROM_BIN / name;
    }
    std::string module() const { return file("inst/lib/browse/libtableengine_pgsql.so"); }
    int tool(const std::vector<std::string>& args, std::string* out) {
        std::vector<std::string> argv = {GetParam().throughLink ? file("elsewhere/tabletool")
                                                                : file("inst/bin/tabletool")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, out);
    }
};

TEST_P(ServerDriver, LoadsFromTheLibraryFolderOnlyForServerTables) {
    const ModuleCase& c = GetParam();
    switch (c.module) {
    case Module::Missing: break;
    case Module::NotALibrary: std::ofstream(module()) << std::string(200, 'x'); break;
    case Module::NoEntryPoint: fs::copy_file(NO_ENTRY_MODULE_PATH, module()); break;
    case Module::Installed: fs::copy_file(builtLib("libtableengine_pgsql.so"), module()); break;
    }
    if (c.throughLink) {
        fs::create_directories(file("elsewhere"));
        fs::create_symlink(file("inst/bin/tabletool"), file("elsewhere/tabletool"));
    }
    std::string out;
    ASSERT_EQ(tool({"demo", "C:\\TEMP\\DATA.DB", "--rows", "3"}, &out), 0) << out;
    ASSERT_EQ(tool({"info", "C:\\TEMP\\DATA.DB"}, &out), 0) << out;
    EXPECT_NE(out.find("Records:   3"), std::string::npos) << out;

    EXPECT_NE(tool({"info", "C:\\SRV\\DATA.DB"}, &out), 0) << out;
    for (std::string e : c.expected) {
        if (e == "$MODULE") e = module();
        EXPECT_NE(out.find(e), std::string::npos) << "missing \"" << e << "\" in: " << out;
    }
    EXPECT_EQ(out.find(c.unexpected), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    , ServerDriver,
    testing::Values(ModuleCase{"Missing",
                               Module::Missing,
                               {"The server driver could not be loaded.", "$MODULE", "No such file or directory",
                                "C:\\SRV\\DATA.DB"},
                               "Cannot connect"},
                    ModuleCase{"NotALibrary",
                               Module::NotALibrary,
                               {"The server driver could not be loaded.", "$MODULE", "invalid ELF header"},
                               "Cannot connect"},
                    ModuleCase{"NoEntryPoint",
                               Module::NoEntryPoint,
                               {"The server driver could not be loaded.", "$MODULE",
                                "undefined symbol: tableEngineServerStore"},
                               "Cannot connect"},
                    // Loaded from the copy's folder: the open reaches libpq, which fails on the missing server.
                    ModuleCase{"Installed",
                               Module::Installed,
                               {"Cannot connect to the database server.", "nobody/.s.PGSQL"},
                               "could not be loaded"},
                    // The program's own folder is where its file is, not where a link to it is.
                    ModuleCase{"InstalledThroughALink",
                               Module::Installed,
                               {"Cannot connect to the database server.", "nobody/.s.PGSQL"},
                               "could not be loaded",
                               true}),
    [](const testing::TestParamInfo<ModuleCase>& info) { return std::string(info.param.name); });

// The engine library and tabletool start without the database client library and all it pulls in.
TEST(ServerDriverLinks, OnlyTheModuleLinksTheClientLibrary) {
    const fs::path lib = fs::path(TABLETOOL_PATH).parent_path() / BROWSE_LIBDIR_FROM_BIN;
    struct LinkCase {
        fs::path binary;
        bool linksClient;
    };
    for (const LinkCase& c : {LinkCase{TABLETOOL_PATH, false}, LinkCase{lib / "libtableengine.so", false},
                              LinkCase{lib / "libtableengine_pgsql.so", true}}) {
        std::string out;
        ASSERT_EQ(run({"/usr/bin/ldd", c.binary.string()}, &out), 0) << out;
        EXPECT_EQ(out.find("libpq.so") != std::string::npos, c.linksClient) << c.binary << ":\n" << out;
    }
}

}  // namespace
}  // namespace engine_test
