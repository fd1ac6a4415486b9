#pragma once

#include <QString>

// Run-time images and sounds live below the working directory under
// "Resources/" or "resources/"; on Linux those differ, so every lookup goes
// through here and matches the folder name without case.
QString resourcePath(const QString &relative);
