#pragma once

#include <QString>

// The key under which the windows and dialogs of one peer are kept:
// user + "@" + server, the server written without a ":0" port so that a
// report for host:0 finds the window opened for a contact stored as host.
namespace rules {

QString peerKey(const QString &user, const QString &server);
// The same key for a text that is already user + "@" + server.
QString peerKey(const QString &id);

} // namespace rules
