#include "ResourceIcon.h"

#include "ResourcePath.h"

#include <QHash>

QIcon resourceIcon(const QString &relative) {
    static QHash<QString, QIcon> icons;
    auto it = icons.find(relative);
    if (it == icons.end())
        it = icons.insert(relative, QIcon(resourcePath(relative)));
    return *it;
}
