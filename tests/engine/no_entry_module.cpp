// no_entry_module.cpp — a loadable module that offers none of the server driver's entry
// points, for the test of a module that loads but is not the driver.
extern "C" int notTheServerDriver() { return 1; }
