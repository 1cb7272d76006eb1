// type_name.cpp — readable names of C++ types: the compiler's mangled names demangled.
#include "type_name.h"

#include <widgets/forms.h>

#include <cxxabi.h>

#include <cstdlib>

QString qualifiedTypeName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString result = QString::fromLatin1(status == 0 && name ? name : type.name());
    std::free(name);
    return result;
}

QString detail::demangledTypeName(const std::type_info& type) {
    // The class name alone, as descriptions and messages use it.
    const QString result = qualifiedTypeName(type);
    const qsizetype colons = result.lastIndexOf(QLatin1String("::"));
    return colons < 0 ? result : result.mid(colons + 2);
}
