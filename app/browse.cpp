// browse.cpp — the entry routine: initialise the application object, create the main
// window, run the message loop. Start-up errors, teardown and the exit status are the
// application object's business.
#include "Unit1.h"

#include <widgets/application.h>

int main(int argc, char* argv[]) {
    return TApplication::execute(argc, argv, [] {
        Application->initialize();
        Application->createForm(Form1);
        Application->run();
    });
}
