// command_copy.cpp — copy: a table with its structure and records to a new table, between any
// two places the engine reaches (files, tables on a server), through the engine's interface.
#include "progress.h"
#include "tool.h"

#include <iostream>

namespace tabletool {
namespace {

/// The records of an open table in record order, a batch at a time.
class CursorSource final : public engine::RecordSource {
public:
    CursorSource(engine::Cursor& cursor, std::int64_t total) : cursor_(cursor), progress_("Copied", total) {}

    engine::Status next(std::vector<engine::Record>* batch) override {
        while (!atEnd_ && batch->size() < kBatch) {
            engine::Status s = started_ ? cursor_.next() : cursor_.first();
            started_ = true;
            if (s.code == engine::AtEnd) {
                atEnd_ = true;
                break;
            }
            if (!s) return s;
            batch->emplace_back();
            if (s = cursor_.read(&batch->back()); !s) return s;
        }
        done_ += static_cast<std::int64_t>(batch->size());
        progress_.update(done_, done_);
        return {};
    }
    void finish() { progress_.finish(); }

private:
    static constexpr std::size_t kBatch = 10000;
    engine::Cursor& cursor_;
    Progress progress_;
    bool started_ = false, atEnd_ = false;
    std::int64_t done_ = 0;
};

}  // namespace

int cmdCopy(Tool& tool, const Options& opt) {
    // Alone on the source, so that the copy is one state of it, not a mix of before and after
    // someone's post.
    std::unique_ptr<engine::Cursor> from;
    engine::Status s =
        tool.session().openTable("", opt.path, engine::OpenMode::Exclusive, engine::Access::ReadOnly, &from);
    const bool isProtected = s.code == engine::InsufficientRights;
    if (isProtected) s = tool.open(opt.path, engine::OpenMode::Exclusive, engine::Access::ReadOnly, &from);
    if (!s) return Tool::report(s);
    std::int64_t total = 0;
    if (s = from->recordCount(&total); !s) return Tool::report(s);

    std::vector<std::string> made;
    if (!tool.makeParentFolders(opt.copyTo, &made)) return 1;
    CursorSource source(*from, total);
    std::int64_t added = 0;
    s = tool.session().buildTable(opt.copyTo, from->schema(), source, &added);
    source.finish();
    if (!s) {
        Tool::removeFolders(made);
        return Tool::report(s);
    }
    std::cout << "Copied " << added << " records to " << opt.copyTo << ".\n";
    if (isProtected) {
        std::cerr << "The copy has no password; 'tabletool passwd " << opt.copyTo << "' sets one.\n";
        noteServerPassword(tool.session(), opt.copyTo);
    }
    return 0;
}

}  // namespace tabletool
