// pg_test_server.cpp — a PostgreSQL server for tests written in other languages (the
// end-to-end tests): starts one (pg_server.h), prints how to reach it, then obeys its
// standard input line by line — "stop" stops the server, "start" starts it again, each
// answered by a line "stopped" / "started" — and at the end of its input (also when the test
// that started it dies) stops the server and removes its folder.
//
// Its first lines, one "name=value" each: folder, port, password (of the role that needs
// one), conninfo (the trusted user over the socket), tcp (the same over TCP), admin (the
// superuser over the socket); then "ready".
#include "pg_server.h"

#include <iostream>
#include <stdexcept>
#include <string>

int main() {
    try {
        test_pg::Server server;
        std::cout << "folder=" << server.folder() << "\nport=" << server.port() << "\npassword=" << server.password()
                  << "\nconninfo=" << server.connectionString() << "\ntcp=" << server.tcpConnectionString()
                  << "\nadmin=" << server.connectionString(test_pg::kAdmin) << "\nready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "stop") {
                server.stop();
                std::cout << "stopped" << std::endl;
            } else if (line == "start") {
                server.start();
                std::cout << "started" << std::endl;
            } else {
                std::cout << "unknown command: " << line << std::endl;
            }
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
