// table_fuzz.cpp — fuzz target for opening a damaged table: the input is a table file. The
// engine opens it, reads every record by number and in turn, writes one, checks it and
// salvages it; each step may fail with an error status, never crash or hang.
#include "engine/engine.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string dir;
std::unique_ptr<engine::Session> session;

void removeTables() {
    for (const char* name : {"/T.DB", "/S.DB"})
        for (const char* suffix : {"", "-wal", "-shm", "-journal", ".lck"}) ::unlink((dir + name + suffix).c_str());
}

// A run that ends by its time or run limit leaves through exit(): take the scratch folder
// with it, so runs do not pile up folders in /dev/shm.
void removeScratch() {
    session.reset();
    removeTables();
    ::rmdir(dir.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/table-fuzz-XXXXXX" : "/tmp/table-fuzz-XXXXXX";
    if (!::mkdtemp(dir.data())) return 1;
    std::atexit(removeScratch);
    session.reset(tableEngineCreateSession(engine::kApiVersion, nullptr));
    return session ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    removeTables();
    const std::string path = dir + "/T.DB";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::unique_ptr<engine::Cursor> c;
    // Any status will do: a damaged file may fail anywhere; the target looks for crashes,
    // leaks and undefined behaviour, so the results below are dropped on purpose.
    if (session->openTable("", path, engine::OpenMode::Shared, engine::Access::ReadWrite, &c).ok()) {
        std::int64_t n = 0;
        engine::Record r;
        if (c->recordCount(&n).ok())
            for (std::int64_t i = 1; i <= n && i <= 64; ++i)
                if (c->setSeqNo(i).ok()) (void)c->read(&r);
        int steps = 0;
        for (engine::Status s = c->first(); s.ok() && steps < 1000; s = c->next(), ++steps) (void)c->read(&r);
        if (c->first().ok() && c->read(&r).ok()) (void)c->modify(r);
        (void)c->insert(engine::Record(c->schema().fields.size()));
        c.reset();
    }
    (void)session->checkTable(path);
    engine::Session::SalvageResult result;
    (void)session->salvageTable(path, dir + "/S.DB", &result);
    return 0;
}
