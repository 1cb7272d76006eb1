// type_name.h — readable names of C++ types, for messages and the form class registry.
#pragma once

#include <QString>

#include <typeinfo>

/// The type's name as written in source, namespaces included ("std::bad_alloc").
QString qualifiedTypeName(const std::type_info& type);
