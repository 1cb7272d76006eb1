// form_fuzz.cpp — fuzz target for the window description reader: any text is read into a
// form (creating the grid, navigator, table and data source it names, headless) or refused
// with an error object; nothing else may happen. Tables it names are looked for in an empty
// data folder, so opening them fails as an error too.
#include <widgets/application.h>
#include <widgets/forms.h>

#include <datasets/errors.h>

#include <QByteArray>
#include <QFontDatabase>

#include <sanitizer/lsan_interface.h>

#include <unistd.h>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::string data = "/tmp/form-fuzz-XXXXXX";
    if (::mkdtemp(data.data())) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    static TApplication app(*argc, *argv);
    // Qt fills its font database once per process, through fontconfig, on the first font it
    // needs. Loading its configuration, fontconfig leaves a few hundred bytes that nothing points
    // to; the fuzzer's leak check (of the whole process, after an input that allocated more than
    // it freed) would report them against whichever input came along. Filled here, before the
    // first input, with the leak checker told to disregard what this one call allocates.
    {
        __lsan::ScopedDisabler fontconfigLeaksItsConfiguration;
        QFontDatabase::families();
    }
    app.initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto form = std::make_unique<TForm>(nullptr);
    try {
        form->readDescription(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    } catch (const Exception&) {}
    return 0;
}
