#pragma once

#include <QString>

// A peer's name or server as the windows show it: as it was received, with
// nothing in it that changes how the rest of it is drawn. The SIP side and
// the directory keep the name unchanged; only what is shown differs.
namespace rules {

// The name with its directional formatting characters (embeddings,
// overrides, isolates, the marks) and control characters written out as
// \uXXXX: an override inside "\u202Eecila" must not make it read "alice",
// and a NUL or a line break must not end or break it.
QString shownName(const QString &name);

// Titles and menu entries hold this many characters of a name at most.
constexpr int shortNameLength = 32;

// shownName cut after shortNameLength - 1 characters with "…" when it is
// longer, never inside a character.
QString shortName(const QString &name);

// shortName for a window title: "[*]", which a title would otherwise turn
// into its modified marker, stays as written.
QString titleName(const QString &name);

// Text for a button or a menu entry that shows every "&" it holds instead
// of taking one as the keyboard mnemonic.
QString withoutMnemonic(const QString &text);

// Text for a button with its first character as the keyboard mnemonic and
// every other character as written. Only a character that is one 16-bit
// unit, printable and neither "&" nor a blank, nor the start of a longer
// character (a letter with a combining accent), can be the mnemonic;
// otherwise the text has none.
QString withMnemonic(const QString &text);

} // namespace rules
