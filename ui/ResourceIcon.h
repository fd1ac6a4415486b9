#pragma once

#include <QIcon>
#include <QString>

// The icon of a run-time picture, one object per file for the whole run:
// an icon made anew for every window fills the pixmap cache again with the
// same picture (some 1.7 KiB a window). Main thread only.
QIcon resourceIcon(const QString &relative);
