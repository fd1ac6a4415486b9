#pragma once

#include <QString>

// Starts `program` on its own, without arguments. None of our descriptors
// reach it: the SIP socket above all, which a restarted phone must be able
// to bind again and which no other program may keep once we end.
bool startDetachedProgram(const QString &program);
