#pragma once

#include <QString>

// The HTML lines the chat-and-call window shows. Everything that came from
// a person (message text, peer and group names) is escaped, so a peer cannot
// put markup into the user's window.
namespace rules {

// A chat line: "I say :" for the user's own text, "<peer> says :" for the
// peer's. The invitation tags are left out; the group between them shows.
QString chatLine(const QString &peerUser, const QString &text, bool mine);

// A call status line: the text in bold, then a line break.
QString statusLine(const QString &text);

// A line of plain text that shows as written, whatever it contains.
QString plainLine(const QString &text);

} // namespace rules
