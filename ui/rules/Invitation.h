#pragma once

#include <QString>

#include <optional>

// Group invitations travel inside a chat message as
// "<invite>" + group + "@" + server + "</invite>".
namespace rules {

struct GroupAddress {
    QString group;
    QString server;
};

// The text a window sends to invite its peer into a group.
QString invitationMessage(const QString &group);

// The group named by the first "<invite>" of a message, up to the first
// "</invite>"; the rest of the text when that end tag is missing or stands
// before the start tag. None when the message carries no "<invite>".
std::optional<QString> invitedGroup(const QString &message);

// group@server split at the first "@"; the server ends at the next "@" (the
// rest is dropped). None when there is no "@".
std::optional<GroupAddress> splitGroup(const QString &groupAtServer);

} // namespace rules
