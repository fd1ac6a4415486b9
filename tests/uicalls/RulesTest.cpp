// Invitation parsing, group addresses and the HTML of chat and status lines.
#include "ContactList.h"
#include "SipMessage.h"
#include "rules/CallEnd.h"
#include "rules/ChatText.h"
#include "rules/Invitation.h"
#include "rules/PeerKey.h"
#include "rules/PeerText.h"

#include "Mnemonics.h"
#include "QtPrinting.h"

#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>
#include <QWindow>

#include <optional>
#include <vector>

namespace {

// One message and the group expected from it; nullopt means no group is found at all, while an
// empty QString means an empty pair of tags.
struct InvitationCase {
    const char *message;
    std::optional<QString> group;
};

// The group starts after the first "<invite>" and ends at the first "</invite>" only when that end
// tag follows the start; otherwise it runs to the end of the message. In the case
// "</invite><invite>x@y</invite>", the leading end tag is the first one found, so the result keeps
// the later "</invite>" as text.
TEST(InvitationRules, GroupIsTakenFromTheFirstTags) {
    const InvitationCase cases[] = {
        {"Join my multicast group : <invite>team@10.0.0.1:5070</invite>", QString("team@10.0.0.1:5070")},
        {"<invite>a@b</invite> and <invite>c@d</invite>", QString("a@b")},
        {"<invite></invite>", QString("")},
        {"no end tag <invite>team@host and more", QString("team@host and more")},
        {"</invite> end before start <invite>team@host", QString("team@host")},
        {"</invite><invite>x@y</invite>", QString("x@y</invite>")}, // first end tag stands before the start
        {"just chatting", std::nullopt},
        {"<INVITE>team@host</INVITE>", std::nullopt}, // the tag is case-sensitive
    };
    // The message is streamed into each failure so a broken case can be told from the others.
    for (const InvitationCase &c : cases)
        EXPECT_EQ(rules::invitedGroup(c.message), c.group) << c.message;
}

TEST(InvitationRules, InvitationMessageParsesBack) {
    const QString group = "team@127.0.0.1:5070";
    EXPECT_EQ(rules::invitationMessage(group), "Join my multicast group : <invite>team@127.0.0.1:5070</invite>");
    // The round trip only holds for a group with a real port; a ":0" port is dropped on the way
    // out, as the next check shows.
    EXPECT_EQ(rules::invitedGroup(rules::invitationMessage(group)), group);
    // A group server reported without a port is written as the bare host.
    EXPECT_EQ(rules::invitationMessage("team@h:0"), "Join my multicast group : <invite>team@h</invite>");
}

// A peer's server as a contact stores it (or a window was opened with) and
// as a report names it: one peer or two, and where a reply goes.
struct PeerFormCase {
    // The form a contact row holds or a window was opened with, such as a bare host or "host:0".
    const char *stored;
    const char *reported;
    // Whether peerKey and ContactList::find must both treat the two forms as the same peer.
    bool samePeer;
    const char *reply; // to the reported form; "" when it makes no address
};

// A missing port and ":0" name the same peer, and "h:00" reads as port zero. "h:10" against "h:1"
// differ, so the match is not a prefix test. "h:x0" yields no valid address, written in the table
// as "".
TEST(PeerRules, ServerFormsGiveOneWindowOnePresenceRowAndAnAddressWithoutPortZero) {
    const PeerFormCase cases[] = {
        {"127.0.0.1:5070", "127.0.0.1:5070", true, "sip:bob@127.0.0.1:5070"},
        {"127.0.0.1", "127.0.0.1:0", true, "sip:bob@127.0.0.1"},
        {"127.0.0.1:0", "127.0.0.1", true, "sip:bob@127.0.0.1"},
        {"127.0.0.1:0", "127.0.0.1:0", true, "sip:bob@127.0.0.1"},
        {"pbx.example.org", "pbx.example.org:0", true, "sip:bob@pbx.example.org"},
        {"host10", "host10:0", true, "sip:bob@host10"},
        {"h:00", "h:0", true, "sip:bob@h"},
        {"127.0.0.1", "127.0.0.1:5070", false, "sip:bob@127.0.0.1:5070"},
        {"h:10", "h:1", false, "sip:bob@h:1"},
        {"h:5070", "h:5060", false, "sip:bob@h:5060"},
        {"h", "g:0", false, "sip:bob@g"},
        {"h", "h:x0", false, ""},
    };
    for (const PeerFormCase &c : cases) {
        SCOPED_TRACE(std::string(c.stored) + " / " + c.reported);
        // The key comparison and the contact lookup are checked against the same flag, so the two
        // must agree case by case.
        EXPECT_EQ(rules::peerKey("bob", c.stored) == rules::peerKey("bob", c.reported), c.samePeer);
        ContactList contacts;
        contacts.add("bob", "bob", c.stored);
        // The list holds one contact, so a match is index 0 and anything else means no match.
        EXPECT_EQ(contacts.find("bob", c.reported) == 0, c.samePeer);
        const SipUri reply = SipUri::ofPeer("bob", c.reported);
        // An invalid SipUri is compared as an empty string, which is how the table writes "no
        // address".
        EXPECT_EQ(reply.valid ? reply.text() : std::string(), c.reply);
        // A window opened from the contact row replies to the same address.
        if (c.samePeer) {
            // Only for one peer: the stored form must then give the same reply address as the
            // reported form, with port zero dropped.
            EXPECT_EQ(SipUri::ofPeer("bob", c.stored).text(), c.reply);
        }
    }
}

// A group address text, whether it splits, and the two halves it should give.
struct SplitCase {
    const char *text;
    bool splits;
    const char *group;
    const char *server;
};

// The split is at the first "@", and the server part stops at the next "@": "team@host@rest@more"
// gives "team" and "host". An empty part on either side still splits; text without "@" gives
// nullopt.
TEST(InvitationRules, GroupAddressSplitsAtTheAtSigns) {
    const SplitCase cases[] = {
        {"team@127.0.0.1:5070", true, "team", "127.0.0.1:5070"},
        {"team@host@rest@more", true, "team", "host"},
        {"@host", true, "", "host"},
        {"team@", true, "team", ""},
        {"team", false, "", ""},
        {"", false, "", ""},
    };
    for (const SplitCase &c : cases) {
        const auto address = rules::splitGroup(c.text);
        // ASSERT ends the test before the halves of an absent address would be read.
        ASSERT_EQ(address.has_value(), c.splits) << c.text;
        if (address) {
            EXPECT_EQ(address->group, c.group) << c.text;
            EXPECT_EQ(address->server, c.server) << c.text;
        }
    }
}

struct LineCase {
    const char *peer;
    const char *text;
    bool mine;
    const char *html;
};

// Names and text are HTML-escaped once and then wrapped in U+2068 and U+2069 isolates. "&amp;"
// becomes "&amp;amp;" because existing entities are not decoded. Invite tags vanish but the group
// between them stays, and markup inside them is escaped.
TEST(ChatTextRules, MessageTextAndNamesAreEscaped) {
    const LineCase cases[] = {
        {"bob", "hello", false, "<strong>\u2068bob\u2069 says :</strong><br/>\u2068hello\u2069<br/>"},
        {"bob", "hello", true, "<strong>I say :</strong><br/>\u2068hello\u2069<br/>"},
        {"bob", "<img src=\"x.png\">", false, "<strong>\u2068bob\u2069 says :</strong><br/>\u2068&lt;img src=&quot;x.png&quot;&gt;\u2069<br/>"},
        {"bob", "<a href=\"http://x\">y</a>", true,
         "<strong>I say :</strong><br/>\u2068&lt;a href=&quot;http://x&quot;&gt;y&lt;/a&gt;\u2069<br/>"},
        {"bob", "fish &amp; chips", false, "<strong>\u2068bob\u2069 says :</strong><br/>\u2068fish &amp;amp; chips\u2069<br/>"},
        {"<b>eve</b>", "hi", false, "<strong>\u2068&lt;b&gt;eve&lt;/b&gt;\u2069 says :</strong><br/>\u2068hi\u2069<br/>"},
        {"bob", "Join my multicast group : <invite>t@h</invite>", false,
         "<strong>\u2068bob\u2069 says :</strong><br/>\u2068Join my multicast group : t@h\u2069<br/>"},
        {"bob", "<invite><b>t</b>@h</invite>", false, "<strong>\u2068bob\u2069 says :</strong><br/>\u2068&lt;b&gt;t&lt;/b&gt;@h\u2069<br/>"},
    };
    for (const LineCase &c : cases)
        EXPECT_EQ(rules::chatLine(c.peer, c.text, c.mine), c.html) << c.text;
}

// Code 0 means the message never left and gives "Not registered". 408 gives "no answer". 404 and
// 480 name the peer as not registered. Any other code shows the code and reason, isolated.
TEST(ChatTextRules, AnUndeliveredMessageSaysWhyAndShowsItsTextAgain) {
    const struct {
        int code;
        const char *reason;
        const char *peer;
        const char *text;
        const char *html;
    } cases[] = {
        {0, "Not registered", "bob", "hi", "<strong>Not registered: the message was not sent</strong><br/>\u2068hi\u2069<br/>"},
        {408, "Request Timeout", "bob", "hi", "<strong>Not delivered: no answer</strong><br/>\u2068hi\u2069<br/>"},
        {404, "Not Found", "user8", "hi",
         "<strong>Not delivered: \u2068user8\u2069 is not registered</strong><br/>\u2068hi\u2069<br/>"},
        {480, "Temporarily Unavailable", "<b>eve</b>", "hi",
         "<strong>Not delivered: \u2068&lt;b&gt;eve&lt;/b&gt;\u2069 is not registered</strong><br/>\u2068hi\u2069<br/>"},
        {503, "Service Unavailable", "bob", "hi",
         "<strong>Not delivered: \u2068503 Service Unavailable\u2069</strong><br/>\u2068hi\u2069<br/>"},
        // The status text is the peer's: escaped, its direction controls written out, and isolated.
        {606, "<i>No</i> \u202Ethanks", "bob", "a <b>",
         "<strong>Not delivered: \u2068606 &lt;i&gt;No&lt;/i&gt; \\u202Ethanks\u2069</strong><br/>\u2068a &lt;b&gt;\u2069<br/>"},
        {603, "Decline", "bob", "Join my multicast group : <invite>t@h</invite>",
         "<strong>Not delivered: \u2068603 Decline\u2069</strong><br/>\u2068Join my multicast group : t@h\u2069<br/>"},
    };
    // The code labels each failure because several cases share a reason wording.
    for (const auto &c : cases)
        EXPECT_EQ(rules::undeliveredLine(c.peer, c.text, c.code, c.reason), c.html) << c.code;
}

// Status lines escape their text but add no isolates; a plain line is escaped inside a span
// instead of strong text.
TEST(ChatTextRules, StatusAndPlainLinesAreEscaped) {
    EXPECT_EQ(rules::statusLine("Calling bob ..."), "<strong>Calling bob ...</strong><br/>");
    EXPECT_EQ(rules::statusLine("<i>eve</i> hungup ..."), "<strong>&lt;i&gt;eve&lt;/i&gt; hungup ...</strong><br/>");
    EXPECT_EQ(rules::plainLine("Invite for <b>x</b>@h"), "<span>Invite for &lt;b&gt;x&lt;/b&gt;@h</span>");
}

TEST(ChatTextRules, NamesAreIsolatedWithTheirDirectionControlsWrittenOut) {
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"plain", "bob", "\u2068bob\u2069"},
        {"empty", "", "\u2068\u2069"},
        {"right-to-left script", "\u05E9\u05DC\u05D5\u05DD", "\u2068\u05E9\u05DC\u05D5\u05DD\u2069"},
        {"right-to-left override", "user\u202Eevil", "\u2068user\\u202Eevil\u2069"},
        {"an isolate of its own left open", "\u2067evil", "\u2068\\u2067evil\u2069"},
        {"NUL bytes", QString::fromUtf8("ab\0cd\0", 6), "\u2068ab\\u0000cd\\u0000\u2069"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules::isolated(c.text), c.shown) << c.name;
}

// A message keeps what a text in a right-to-left script needs; the name
// above it does not get to reorder anything.
TEST(ChatTextRules, MessageTextKeepsItsDirectionMarks) {
    const struct {
        const char *name;
        QString peer;
        QString text;
        QString html;
    } cases[] = {
        {"mark in a message", "bob", "\u05E9\u200F!",
         "<strong>\u2068bob\u2069 says :</strong><br/>\u2068\u05E9\u200F!\u2069<br/>"},
        {"override in a message", "bob", "a\u202Eb",
         "<strong>\u2068bob\u2069 says :</strong><br/>\u2068a\u202Eb\u2069<br/>"},
        {"override in the name", "\u202Eecila", "hi",
         "<strong>\u2068\\u202Eecila\u2069 says :</strong><br/>\u2068hi\u2069<br/>"},
        {"NUL in a message", "bob", QString::fromUtf8("a\0b", 3),
         "<strong>\u2068bob\u2069 says :</strong><br/>\u2068a\uFFFDb\u2069<br/>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules::chatLine(c.peer, c.text, false), c.html) << c.name;
}

// Where the characters of `piece` are drawn, in their logical order, when
// the HTML line is laid out as the views lay it out.
std::vector<qreal> drawnAt(const QString &html, const QString &piece) {
    // A wide text width keeps the short line on one layout line, so positions along it can be
    // compared directly.
    QTextDocument document;
    document.setHtml(html);
    document.setTextWidth(2000);
    // The size is asked for here so that the document is laid out before the block's layout lines
    // are read.
    document.size();
    const QTextBlock block = document.firstBlock();
    // When `piece` is absent, `at` is -1, the loop does not run, and the empty result fails the
    // caller's size check.
    const int at = block.text().indexOf(piece);
    std::vector<qreal> xs;
    // cursorToX gives the x of the cursor before character i, following logical order, which lets
    // a reordering show up as a drop in x.
    for (int i = at; at >= 0 && i < at + piece.size(); ++i)
        xs.push_back(block.layout()->lineForTextPosition(i).cursorToX(i));
    return xs;
}

// Strictly rising x positions mean the text after the person's part is drawn left to right. An
// override or isolate left open in the name would reverse " says :" and break the rise.
TEST(ChatTextRules, DirectionMarksInPersonTextReorderNothingAfterIt) {
    const struct {
        const char *name;
        QString html;
        QString after;
    } cases[] = {
        {"override in a name", rules::chatLine("user\u202Eevil", "hi", false), " says :"},
        {"isolate in a name", rules::chatLine("user\u2067evil", "hi", false), " says :"},
        {"override in a name on a status line", rules::statusLine(rules::isolated("bob\u202E") + " hungup ..."),
         " hungup ..."},
    };
    for (const auto &c : cases) {
        const std::vector<qreal> xs = drawnAt(c.html, c.after);
        // One position per character of `after`; the size check also catches `after` missing from
        // the block.
        ASSERT_EQ(xs.size(), static_cast<std::size_t>(c.after.size())) << c.name;
        for (std::size_t i = 1; i < xs.size(); ++i)
            EXPECT_LT(xs[i - 1], xs[i]) << c.name << ": drawn out of order at " << i;
    }
}

TEST(PeerTextRules, DirectionControlsAndControlCharactersAreWrittenOut) {
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"plain", "bob", "bob"},
        {"override first", "\u202Eecila", "\\u202Eecila"},
        {"override inside, popped", "al\u202Eic\u202Ce", "al\\u202Eic\\u202Ce"},
        {"isolates around", "\u2066bob\u2069", "\\u2066bob\\u2069"},
        {"marks", "\u200Fx\u200E\u061C", "\\u200Fx\\u200E\\u061C"},
        {"NUL", QString::fromUtf8("nul\0name", 8), "nul\\u0000name"},
        {"line break, tab, C1 control", "a\nb\tc\u0085", "a\\u000Ab\\u0009c\\u0085"},
        {"right-to-left script", "\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
        {"outside 16 bits", "\U0001F600emoji", "\U0001F600emoji"},
        {"joined emoji", "\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},
        {"ampersands and markup", "AT&T <b>", "AT&T <b>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules::shownName(c.text), c.shown) << c.name;
    for (int c : {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069, 0x200E, 0x200F})
        EXPECT_EQ(rules::shownName(QString(QChar(c))), "\\u" + QString::number(c, 16).toUpper()) << c;
}

TEST(PeerTextRules, LongNamesAreCutBetweenCharactersWithAnEllipsis) {
    // A name of exactly shortNameLength characters is the longest that is kept whole.
    const QString longest = QString("n").repeated(rules::shortNameLength);
    const struct {
        // A cut keeps shortNameLength - 1 whole characters plus U+2026. The 255-letter row expects
        // 31 kept, so the table holds only when that is 31. A surrogate pair or a letter with its
        // combining accent counts as one character. A written-out control counts by its six
        // written characters: 6 + 25 = 31.
        const char *name;
        QString text;
        QString shortName;
    } cases[] = {
        {"fits", longest, longest},
        {"one too many", longest + "x", longest.left(rules::shortNameLength - 1) + "\u2026"},
        {"255 characters", QString("w").repeated(255), QString("w").repeated(31) + "\u2026"},
        {"outside 16 bits", QString("\U0001F600").repeated(40), QString("\U0001F600").repeated(31) + "\u2026"},
        {"accented letters", QString("e\u0301").repeated(40), QString("e\u0301").repeated(31) + "\u2026"},
        {"written-out controls count as written", "\u202E" + QString("a").repeated(40),
         "\\u202E" + QString("a").repeated(25) + "\u2026"},
    };
    for (const auto &c : cases) {
        // For names without "[*]", shortName and titleName give the same text.
        EXPECT_EQ(rules::shortName(c.text), c.shortName) << c.name;
        EXPECT_EQ(rules::titleName(c.text), c.shortName) << c.name;
    }
}

// What a window title holds for a name, and what the title shows.
TEST(PeerTextRules, TitlesShowThePlaceholderMarkAsWritten) {
    // titleName doubles every "[*]". Qt treats "[*]" in a window title as the modified-state
    // placeholder and shows "[*][*]" as one literal "[*]".
    const struct {
        const char *name;
        QString titleName;
    } cases[] = {
        {"a[*]b", "a[*][*]b"},
        {"[*][*]", "[*][*][*][*]"},
        {"[[*]]", "[[*][*]]"},
        {"plain", "plain"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rules::titleName(c.name), c.titleName) << c.name;
        QWidget window;
        window.setWindowTitle("Quor - " + rules::titleName(c.name));
        // winId creates the native window, so windowHandle() is not null and its title is the one
        // actually shown.
        window.winId();
        EXPECT_EQ(window.windowHandle()->title(), QString("Quor - ") + c.name);
    }
}

// Only a first character that is one whole 16-bit letter, not blank or "&", gets the "&" mark.
// Every other "&" is doubled so that it draws as written. "&&x&" starts with "&", so it gets no
// mnemonic and becomes "&&&&x&&".
TEST(PeerTextRules, FirstWholeCharacterIsTheMnemonicAndEveryOtherShowsAsWritten) {
    const struct {
        const char *name;
        QString text;
        QString markup;
        QString underlined;
    } cases[] = {
        {"plain", "bob", "&bob", "b"},
        {"ampersand inside", "AT&T", "&AT&&T", "A"},
        {"ampersands everywhere", "&&x&", "&&&&x&&", ""},
        {"ampersand last", "x&", "&x&&", "x"},
        {"outside 16 bits", "\U0001F600emoji", "\U0001F600emoji", ""},
        {"accented first letter", "e\u0301tienne", "e\u0301tienne", ""},
        {"precomposed first letter", "\u00E9tienne", "&\u00E9tienne", "\u00E9"},
        {"blank first", " x&y", " x&&y", ""},
        {"written-out control first", "\\u202Eecila", "&\\u202Eecila", "\\"},
        {"empty", "", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString markup = rules::withMnemonic(c.text);
        EXPECT_EQ(markup, c.markup);
        // Drawing the markup must give back the exact text, so no "&" is lost or added.
        EXPECT_EQ(drawnLabel(markup).text, c.text);
        EXPECT_EQ(drawnLabel(markup).underlined, c.underlined);
        // The key the button answers to is the underlined character's.
        EXPECT_EQ(QKeySequence::mnemonic(markup),
                  c.underlined.isEmpty() ? QKeySequence() : QKeySequence(Qt::ALT | c.underlined.at(0).toUpper().unicode()));
        // withoutMnemonic must draw the same text and give no key at all.
        EXPECT_EQ(drawnLabel(rules::withoutMnemonic(c.text)).text, c.text);
        EXPECT_EQ(QKeySequence::mnemonic(rules::withoutMnemonic(c.text)), QKeySequence());
    }
}

// A final SIP status code and the line the caller's window shows for it.
struct RefusalCase {
    int status;
    const char *line;
};

// An outgoing call refused with a final answer says why.
TEST(CallEndRules, RefusalsShowTheReason) {
    // 486 and 600 read as busy, 603 as declined; 480, 404, 408 and 503 all read as unreachable.
    const RefusalCase cases[] = {
        {486, "bob is busy"},           {600, "bob is busy"},           {603, "bob declined the call"},
        {480, "bob could not be reached"}, {404, "bob could not be reached"}, {408, "bob could not be reached"},
        {503, "bob could not be reached"},
    };
    for (const RefusalCase &c : cases)
        EXPECT_EQ(rules::callEndText("bob", refusalEnd(c.status)), c.line) << c.status;
    // A hang-up from the peer names the peer; one from this side reads "You hung up...".
    EXPECT_EQ(rules::callEndText("bob", SessionEnd::Peer), "bob hungup ...");
    EXPECT_EQ(rules::callEndText("bob", SessionEnd::Here), "You hung up...");
}

} // namespace
