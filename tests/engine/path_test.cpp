// path_test.cpp — DOS paths to host paths: the drive folder under the data home, components
// matched without regard to case, host paths left alone.
#include "test_support.h"

#include <sys/stat.h>

#include <cstdlib>

namespace engine_test {
namespace {

// One row of the mapping table: the input path and the host path it must become. The name becomes
// the test's suffix, so it must be unique and made only of characters GoogleTest allows there.
struct PathCase {
    const char* name;
    const char* path;
    const char* expected;  // "=literal", or relative to the data home's "browse" folder
};

class MapPath : public EngineTest, public testing::WithParamInterface<PathCase> {
protected:
    // The base fixture runs first because the folders are built below dir_. Parents come before
    // children in the list, since mkdir creates only one level at a time.
    void SetUp() override {
        EngineTest::SetUp();
        for (const char* d : {"/browse", "/browse/drive_c", "/browse/drive_c/Temp", "/browse/drive_c/Temp/Sub"})
            ::mkdir((dir_ + d).c_str(), 0755);
        // x.db and X.DB differ only in case, so the ExactMatchFirst rows can show that an exact
        // name wins over a case-blind match. This needs a host file system that distinguishes
        // case.
        for (const char* f : {"/browse/drive_c/Temp/Data.db", "/browse/drive_c/Temp/x.db", "/browse/drive_c/Temp/X.DB"})
            std::fclose(std::fopen((dir_ + f).c_str(), "w"));
    }
};

/// The session's mapping of `path`, asserting that it succeeds.
std::string mapped(engine::Session& session, const std::string& path) {
    std::string host;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function returning a string. After a failure the caller still compares whatever host holds.
    EXPECT_TRUE(session.mapPath(path, &host).ok()) << path;
    return host;
}

TEST_P(MapPath, Maps) {
    const PathCase& c = GetParam();
    // A leading '=' is skipped and the rest taken literally: "=TEMP/DATA.DB" expects TEMP/DATA.DB,
    // while "drive_c" expects dir_ + "/browse/drive_c".
    const std::string expected = c.expected[0] == '=' ? c.expected + 1 : dir_ + "/browse/" + c.expected;
    EXPECT_EQ(mapped(*session_, c.path), expected);
}

// Extra ".." components stop at the drive folder: in C:\TEMP\Sub\..\..\..\.. the first two undo
// Sub and TEMP, and the other two change nothing, leaving drive_c.
INSTANTIATE_TEST_SUITE_P(
    , MapPath,
    testing::Values(PathCase{"UpperCase", "C:\\TEMP\\DATA.DB", "drive_c/Temp/Data.db"},
                    PathCase{"LowerCaseDrive", "c:\\temp\\data.db", "drive_c/Temp/Data.db"},
                    PathCase{"ExactMatchFirst", "C:\\Temp\\X.DB", "drive_c/Temp/X.DB"},
                    PathCase{"ExactMatchFirstLower", "C:\\Temp\\x.db", "drive_c/Temp/x.db"},
                    PathCase{"MissingKeptAsWritten", "C:\\TEMP\\NEW\\Table.DB", "drive_c/Temp/NEW/Table.DB"},
                    PathCase{"FolderOnly", "C:\\TEMP\\", "drive_c/Temp"},
                    PathCase{"ForwardSlashes", "C:/temp/sub", "drive_c/Temp/Sub"},
                    PathCase{"OtherDrive", "D:\\Data\\A.DB", "drive_d/Data/A.DB"},
                    PathCase{"RootWithoutDrive", "\\TEMP\\DATA.DB", "drive_c/Temp/Data.db"},
                    PathCase{"HostPathUnchanged", "/var/tmp/DATA.DB", "=/var/tmp/DATA.DB"},
                    PathCase{"RelativeDos", "TEMP\\DATA.DB", "=TEMP/DATA.DB"},
                    PathCase{"DotDotAtRootStays", "C:\\..\\..\\..\\x\\E.DB", "drive_c/x/E.DB"},
                    PathCase{"DotDotCannotReachEtc", "C:\\..\\..\\..\\..\\..\\etc\\passwd", "drive_c/etc/passwd"},
                    PathCase{"DotDotWithoutDrive", "\\..\\..\\TEMP\\DATA.DB", "drive_c/Temp/Data.db"},
                    PathCase{"DotDotRightAfterDrive", "C:..\\TEMP", "drive_c/Temp"},
                    PathCase{"DotDotGoesUpInside", "C:\\TEMP\\Sub\\..\\.\\x.db", "drive_c/Temp/x.db"},
                    PathCase{"DotDotBackToRoot", "C:\\TEMP\\Sub\\..\\..\\..\\..", "drive_c"},
                    PathCase{"HostDotDotAsGiven", "/var/tmp/../DATA.DB", "=/var/tmp/../DATA.DB"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, DataHomeFallsBackToHome) {
    ::unsetenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    ::setenv("HOME", dir_.c_str(), 1);
    // No drive folder exists below this home, so there is nothing to match and TEMP keeps its
    // spelling instead of becoming Temp.
    EXPECT_EQ(mapped(*session_, "C:\\TEMP\\DATA.DB"), dir_ + "/.local/share/browse/drive_c/TEMP/DATA.DB");
    ::setenv("XDG_DATA_HOME", "relative/dir", 1);
    // HOME still points at dir_, so the fallback gives the same root as before.
    EXPECT_EQ(mapped(*session_, "C:\\X"), dir_ + "/.local/share/browse/drive_c/X")
        << "a relative XDG_DATA_HOME is ignored";
    if (home) ::setenv("HOME", home, 1);
}

TEST_F(EngineTest, OpensThroughDosDirectoryAndLowerCaseName) {
    ::mkdir((dir_ + "/browse").c_str(), 0755);
    ::mkdir((dir_ + "/browse/drive_c").c_str(), 0755);
    ::mkdir((dir_ + "/browse/drive_c/TEMP").c_str(), 0755);
    ASSERT_TRUE(session_->createTable("C:\\TEMP\\DATA.DB", keyedSchema()).ok());
    std::unique_ptr<engine::Cursor> c;
    // Folder and file name arrive separately, both in a different case from those on disk. ASSERT
    // stops the test before c is dereferenced.
    ASSERT_TRUE(
        session_->openTable("C:\\temp", "data.db", engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok());
    // The cursor reports the spelling on disk, not the lower-case one requested.
    EXPECT_EQ(c->path(), dir_ + "/browse/drive_c/TEMP/DATA.DB");
    const engine::Status s =
        session_->openTable("C:\\TEMP\\", "OTHER.DB", engine::OpenMode::Shared, engine::Access::ReadWrite, &c);
    EXPECT_EQ(s.code, engine::TableNotFound);
    // Guards the indexing of entries 1 and 2 below.
    ASSERT_EQ(s.stack.size(), 3u);
    // The table entry keeps the DOS spelling, joined with a single backslash although the folder
    // already ended in one; the file entry shows the mapped host path.
    EXPECT_EQ(s.stack[1].context, "Table: C:\\TEMP\\OTHER.DB");
    EXPECT_EQ(s.stack[2].context, "File: " + dir_ + "/browse/drive_c/TEMP/OTHER.DB");
}

}  // namespace
}  // namespace engine_test
