#include "ResourcePath.h"

#include <QDir>
#include <QFileInfo>

QString resourcePath(const QString &relative) {
    if (QFileInfo::exists(relative))
        return relative;
    int slash = relative.indexOf('/');
    if (slash < 0)
        return relative;
    const QString folder = relative.left(slash);
    const QString rest = relative.mid(slash + 1);
    const QStringList entries = QDir::current().entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        if (entry.compare(folder, Qt::CaseInsensitive) == 0 && QFileInfo::exists(entry + "/" + rest))
            return entry + "/" + rest;
    }
    return relative;
}
