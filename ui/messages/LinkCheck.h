#pragma once

#include <QString>
#include <QStringList>

class QTextDocument;

// Whether a link in an answer may open as it is. A link's text is the model's to write, so
// "[https://bank.example](https://evil.example/login)" reads as one address and opens another:
// a text that reads as an address naming another host than the one the link opens is asked
// about first. Any other text (words, or the very host it opens) is no claim about the target.
namespace LinkCheck {

enum class Verdict {
    Open,   // a web address whose text is no address, or names its host
    Ask,    // a web address whose text names another host, or hides one behind user info
    Refuse, // anything but http and https
};

// The host `text` names when, stripped of invisible characters and in its compatibility form,
// the whole of it reads as an address: with a scheme ("https://bank.example/x"), as a mail
// address, or as a bare host with an optional port and path ("bank.example", "www.x.com:8080/").
// The host is lower case and in its ASCII (punycode) form; `userInfo` tells whether the address
// carries user info before an "@", which readers take for the host. Empty when the text is no
// address; an address whose host cannot be read gives "?".
QString shownHost(const QString &text, bool *userInfo = nullptr);
// The host a web address opens, lower case and in its ASCII form; empty when it has none.
QString targetHost(const QString &url);
// Whether the link with `text` may open `url`.
Verdict verdict(const QString &text, const QString &url);

// The texts `document` shows for links to `url`: one per run of characters anchored to it.
QStringList linkTexts(const QTextDocument &document, const QString &url);
// The verdict for a link to `url` in `document`: asked when any of its texts asks.
Verdict verdict(const QTextDocument &document, const QString &url);

} // namespace LinkCheck
