// helper_main.cpp — a second process for the engine tests. Commands:
//   hold PATH RECNO [MACHINE]
//                       open shared, lock record RECNO, print "locked", wait for end of input;
//                       with MACHINE, as a process on a machine of that name (needs root)
//   exclusive PATH      open exclusively, print "open", wait for end of input
//   posts PATH          insert records Seq=1,2,3,... each followed by a modify of its Text
//                       to "done N"; print N once both posts of N are acknowledged; forever
// Failures print "error CODE TEXT | CONTEXT..." and exit 1.
#include "engine/engine.h"

#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

namespace {

int failWith(const engine::Status& s) {
    std::cout << "error " << std::hex << s.code << std::dec;
    for (const auto& e : s.stack) std::cout << " " << e.text << " | " << e.context;
    std::cout << std::endl;
    return 1;
}

void waitForEndOfInput() {
    for (std::string line; std::getline(std::cin, line);) {}
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string command = argv[1], path = argv[2];
    if (command == "hold" && argc > 4) {
        // A machine of its own: a UTS namespace with that host name.
        if (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(argv[4], std::strlen(argv[4])) != 0) {
            std::cout << "error naming the machine: " << std::strerror(errno) << std::endl;
            return 1;
        }
    }
    engine::Status s;
    std::unique_ptr<engine::Session> session(tableEngineCreateSession(engine::kApiVersion, &s));
    if (!session) return failWith(s);
    std::unique_ptr<engine::Cursor> cursor;
    const auto mode = command == "exclusive" ? engine::OpenMode::Exclusive : engine::OpenMode::Shared;
    if (s = session->openTable("", path, mode, engine::Access::ReadWrite, &cursor); !s) return failWith(s);

    if (command == "hold" && argc > 3) {
        if (s = cursor->setSeqNo(std::stoll(argv[3])); !s) return failWith(s);
        if (s = cursor->lockRecord(); !s) return failWith(s);
        std::cout << "locked" << std::endl;
        waitForEndOfInput();
        return 0;
    }
    if (command == "exclusive") {
        std::cout << "open" << std::endl;
        waitForEndOfInput();
        return 0;
    }
    if (command == "posts") {
        for (std::int64_t n = 1;; ++n) {
            if (s = cursor->insert({n, std::string("new ") + std::to_string(n)}); !s) return failWith(s);
            if (s = cursor->modify({n, std::string("done ") + std::to_string(n)}); !s) return failWith(s);
            std::cout << n << std::endl;
        }
    }
    return 2;
}
