// application_title.cpp — the title rule, applied to this process's executable.
#include "application_title.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace detail {

// Takes the executable's path from Qt when an application object exists, otherwise from the
// /proc/self/exe link, and cuts the file name; one without a full stop stays whole, ".x" gives an
// empty title.
QString titleFromPath(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString applicationTitle() {
    QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    if (path.isEmpty()) path = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return titleFromPath(path);
}

}  // namespace detail
