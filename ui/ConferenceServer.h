#pragma once

#include <QString>

// The conferencing server program that "Start Multicast Server" starts:
// QUOR_CONFERENCE_SERVER, or "Corvane.exe" looked up on the PATH.
QString conferenceServerProgram();
