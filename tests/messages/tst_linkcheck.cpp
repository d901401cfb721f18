// Whether a link of an answer opens, is asked about first, or is refused, from its text and
// address; and the texts a rendered answer shows for each address.
#include "LinkCheck.h"
#include "MarkdownParser.h"

#include <QTextDocument>
#include <QtTest>

// Lets the enum travel in a QVariant, which addColumn and QFETCH rely on. It has to stand at
// global scope, ahead of its first use.
Q_DECLARE_METATYPE(LinkCheck::Verdict)

namespace {
// The answer's markdown as the views show it: its blocks' rich text in one document.
void render(QTextDocument &document, const QString &markdown)
{
    // Each block becomes a paragraph of one HTML string, so link addresses end up as anchors in
    // the document's character formats, where linkTexts can find them.
    QString html;
    for (const MarkdownBlock &block : MarkdownParser::parse(markdown, {}))
        html += QStringLiteral("<p>") + block.html + QStringLiteral("</p>");
    document.setHtml(html);
}
} // namespace

// The table test judges one text against one address; the rendered test judges an address by the
// texts found for it in a document.
class TestLinkCheck : public QObject {
    Q_OBJECT
private slots:
    void verdictOfTextAndAddress_data()
    {
        using V = LinkCheck::Verdict;
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url");
        QTest::addColumn<V>("verdict");
        // The literals are decoded as UTF-8 because several rows hold characters outside ASCII.
        const auto row = [](const char *name, const char *text, const char *url, V verdict) {
            QTest::newRow(name) << QString::fromUtf8(text) << QString::fromUtf8(url) << verdict;
        };
        row("same host", "https://bank.example", "https://bank.example/login", V::Open);
        row("other host", "https://bank.example", "https://evil.example/login", V::Ask);
        row("bare host, other", "bank.example", "https://evil.example/login", V::Ask);
        row("bare host, same", "bank.example", "https://bank.example/", V::Open);
        // Hosts are compared whole, so a leading www counts as a difference.
        row("www host, other", "www.x.com", "https://x.com/", V::Ask);
        row("bare host with path", "bank.example/login", "https://evil.example/", V::Ask);
        // Text that is not itself an address claims no host, so it opens wherever it leads. The
        // same goes for a host inside a longer phrase, two rows below.
        row("words", "the bank's login page", "https://evil.example/login", V::Open);
        row("one word", "here", "https://evil.example/", V::Open);
        row("words holding a host", "log in at bank.example", "https://evil.example/", V::Open);
        row("upper case", "HTTPS://BANK.EXAMPLE/", "https://bank.example/a", V::Open);
        row("upper case, other", "HTTPS://BANK.EXAMPLE/", "https://evil.example/a", V::Ask);
        row("trailing slash", "https://bank.example/", "https://bank.example", V::Open);
        row("trailing dot", "bank.example.", "https://bank.example/", V::Open);
        // Ports are left out of the comparison: 8443 in the text still matches an address without
        // a port.
        row("port", "bank.example:8443", "https://bank.example/", V::Open);
        row("port, other", "https://bank.example:443/", "https://evil.example:443/", V::Ask);
        // The host after the @ equals the target's, yet user info in the text is enough to ask.
        row("user info in text", "https://bank.example@evil.example", "https://evil.example/",
            V::Ask);
        // What precedes the @ is user info, so the target's host is evil.example and differs from
        // the text.
        row("user info in target", "https://bank.example", "https://bank.example@evil.example/",
            V::Ask);
        row("target's real host", "evil.example", "https://bank.example@evil.example/", V::Open);
        // After C++ escaping the text holds two backslashes, which are read like slashes, so the
        // host is still found.
        row("sloppy scheme", "https:\\\\bank.example", "https://evil.example/", V::Ask);
        // A mail address counts as naming its domain, which is then compared with the target's
        // host.
        row("mail address", "help@bank.example", "https://evil.example/", V::Ask);
        row("mail address, same", "help@bank.example", "https://bank.example/help", V::Open);
        row("mailto text", "mailto:help@bank.example", "https://evil.example/", V::Ask);
        row("ip address", "192.0.2.1", "https://evil.example/", V::Ask);
        row("angle brackets", "<https://bank.example>", "https://evil.example/", V::Ask);
        row("zero width space", "bank\u200B.example", "https://evil.example/", V::Ask);
        // Full-width letters are folded to ASCII before comparing; the next row shows the same for
        // the full-width stop.
        row("full width letters", "ｂａｎｋ.example", "https://evil.example/", V::Ask);
        row("full width, same", "ｂａｎｋ．example", "https://bank.example/", V::Open);
        row("ideographic stop", "bank\u3002example", "https://evil.example/", V::Ask);
        // Shown reversed, the text reads as the bank's address.
        row("override", "\u202Eelpmaxe.knab", "https://evil.example/", V::Ask);
        // The second letter is Cyrillic, so the hosts differ even though they look equal and the
        // target is bank.example.
        row("look-alike letter", "b\u0430nk.example", "https://bank.example/", V::Ask);
        // The Unicode host and its xn-- form are the same name, so both sides need one encoding
        // before they are compared.
        row("unicode host, same", "bücher.example", "https://xn--bcher-kva.example/", V::Open);
        row("other scheme in text", "ftp://bank.example", "https://evil.example/", V::Ask);
        // A file name has the shape of a host, so notes.txt is compared with evil.example and
        // differs.
        row("file name", "notes.txt", "https://evil.example/notes.txt", V::Ask);
        // Digits and a dot alone do not make a host, unlike the four-part IP address above.
        row("version number", "6.4", "https://evil.example/", V::Open);
        // Refusal depends on the address alone: matching text does not help when the scheme is
        // mailto or javascript, or when an https address has no host.
        row("mailto", "help@bank.example", "mailto:help@bank.example", V::Refuse);
        row("javascript", "bank.example", "javascript:alert(1)", V::Refuse);
        row("javascript, words", "click", "javascript:alert(1)", V::Refuse);
        row("no host", "bank.example", "https://", V::Refuse);
    }
    void verdictOfTextAndAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QFETCH(LinkCheck::Verdict, verdict);
        QCOMPARE(LinkCheck::verdict(text, url), verdict);
    }

    // The text a link shows is read from the rendered answer: every run anchored to the
    // address, formatting inside a link included, and a link asks when any of its texts does.
    void renderedAnswerGivesEachLinksText()
    {
        QTextDocument document;
        render(document, QStringLiteral("See [**bank**.example](https://evil.example/login) or "
                                        "[the docs](https://docs.example/).\n\n"
                                        "| a |\n|---|\n| [click](https://evil.example/login) |\n\n"
                                        "<https://docs.example/>"));
        const QString evil = QStringLiteral("https://evil.example/login");
        const QString docs = QStringLiteral("https://docs.example/");
        // The bold and plain runs join into one text, while the table's link to the same address
        // stays a separate entry, in document order.
        QCOMPARE(LinkCheck::linkTexts(document, evil),
                 (QStringList{QStringLiteral("bank.example"), QStringLiteral("click")}));
        QCOMPARE(
            LinkCheck::linkTexts(document, docs),
            (QStringList{QStringLiteral("the docs"), QStringLiteral("https://docs.example/")}));
        // "click" alone would open, but bank.example names another host, and one such text decides
        // for the address.
        QCOMPARE(LinkCheck::verdict(document, evil), LinkCheck::Verdict::Ask);
        QCOMPARE(LinkCheck::verdict(document, docs), LinkCheck::Verdict::Open);
        // No link in the document carries this address, so there is no text to contradict it.
        QCOMPARE(LinkCheck::verdict(document, QStringLiteral("https://elsewhere.example/")),
                 LinkCheck::Verdict::Open);
    }
};

// QTextDocument needs fonts, hence a GUI application object rather than the guiless main.
QTEST_MAIN(TestLinkCheck)
#include "tst_linkcheck.moc"
