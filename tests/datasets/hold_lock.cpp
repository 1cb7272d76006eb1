// hold_lock.cpp — a second program for the two-process tests: opens a table through TTable,
// starts an edit of record RECNO (which takes the engine's record lock), prints "locked" and
// keeps the edit until its standard input closes. Exit status 1 with the message on failure.
// Usage: hold_lock DIRECTORY TABLE RECNO
#include <datasets/errors.h>
#include <datasets/table.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::cerr << "usage: hold_lock DIRECTORY TABLE RECNO\n";
        return 2;
    }
    try {
        TTable table(nullptr);
        table.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        table.setTableName(QString::fromLocal8Bit(argv[2]));
        table.open();
        table.setRecNo(std::atoll(argv[3]));
        table.edit();
        std::cout << "locked" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {}
        table.cancel();
    } catch (const Exception& e) {
        std::cerr << e.message().toStdString() << '\n';
        return 1;
    }
    return 0;
}
