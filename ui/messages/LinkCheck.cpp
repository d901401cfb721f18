#include "LinkCheck.h"

#include "MarkdownParser.h"

#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>

namespace {

// A host as the address bar would show it: ASCII form, lower case, no closing dot.
QString normalHost(const QUrl &url)
{
    QString host = url.host(QUrl::EncodeUnicode).toLower();
    while (host.endsWith(u'.'))
        host.chop(1);
    return host;
}

// What a reader sees: characters that show nothing (zero width spaces, joiners, soft hyphens,
// direction marks and overrides) are gone, and look-alike forms (full width letters, the
// ideographic full stop) are the plain letters they stand for.
QString seenText(const QString &text)
{
    QString out = text;
    out.removeIf([](QChar c) { return c.category() == QChar::Other_Format; });
    out = out.normalized(QString::NormalizationForm_KC);
    out.replace(QChar(0x3002), u'.'); // the ideographic full stop separates labels too
    out = out.trimmed();
    if (out.size() > 2 && out.startsWith(u'<') && out.endsWith(u'>'))
        out = out.mid(1, out.size() - 2).trimmed();
    return out;
}

bool isBareHost(const QString &text)
{
    // Labels of letters, digits and hyphens, a last label of letters (or punycode), or an IPv4
    // address; then an optional port and path.
    static const QRegularExpression host(
        QStringLiteral("^(?:(?:[\\p{L}\\p{N}](?:[\\p{L}\\p{N}_-]*[\\p{L}\\p{N}])?\\.)+"
                       "(?:\\p{L}{2,}|xn--[a-z0-9-]+)|\\d{1,3}(?:\\.\\d{1,3}){3})\\.?"
                       "(?::\\d{1,5})?(?:[/?#].*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return host.match(text).hasMatch();
}

QString hostOfUrl(const QUrl &url, bool *userInfo)
{
    if (userInfo)
        *userInfo = !url.userInfo().isEmpty();
    const QString host = normalHost(url);
    return host.isEmpty() ? QStringLiteral("?") : host;
}

} // namespace

namespace LinkCheck {

QString shownHost(const QString &text, bool *userInfo)
{
    if (userInfo)
        *userInfo = false;
    const QString seen = seenText(text);
    if (seen.isEmpty() ||
        std::any_of(seen.cbegin(), seen.cend(), [](QChar c) { return c.isSpace(); }))
        return {};
    // "https://", and the sloppy "https:bank.example" or "http:\\bank.example" browsers accept.
    static const QRegularExpression webScheme(QStringLiteral("^(?:https?|ftp):[/\\\\]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression anyScheme(QStringLiteral("^[a-z][a-z0-9+.-]*://"),
                                              QRegularExpression::CaseInsensitiveOption);
    if (const auto scheme = webScheme.match(seen); scheme.hasMatch()) {
        const QString rest = seen.mid(scheme.capturedLength()).replace(u'\\', u'/');
        return hostOfUrl(QUrl(QStringLiteral("http://") + rest, QUrl::TolerantMode), userInfo);
    }
    if (anyScheme.match(seen).hasMatch())
        return hostOfUrl(QUrl(seen, QUrl::TolerantMode), userInfo);
    QString address = seen;
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address = address.mid(7);
    if (const qsizetype at = address.lastIndexOf(u'@'); at >= 0) {
        // A mail address names the host after its "@".
        const QString domain = address.mid(at + 1);
        if (at == 0 || !isBareHost(domain))
            return {};
        return hostOfUrl(QUrl(QStringLiteral("http://") + domain, QUrl::TolerantMode), nullptr);
    }
    if (!isBareHost(address))
        return {};
    return hostOfUrl(QUrl(QStringLiteral("http://") + address, QUrl::TolerantMode), nullptr);
}

QString targetHost(const QString &url)
{
    return normalHost(QUrl(url.trimmed(), QUrl::TolerantMode));
}

Verdict verdict(const QString &text, const QString &url)
{
    if (!MarkdownParser::isWebUrl(url))
        return Verdict::Refuse;
    bool userInfo = false;
    const QString shown = shownHost(text, &userInfo);
    if (shown.isEmpty())
        return Verdict::Open;
    return userInfo || shown != targetHost(url) ? Verdict::Ask : Verdict::Open;
}

QStringList linkTexts(const QTextDocument &document, const QString &url)
{
    QStringList texts;
    QString run;
    bool inRun = false;
    auto close = [&] {
        if (inRun)
            texts.append(run);
        run.clear();
        inRun = false;
    };
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isAnchor() && format.anchorHref() == url) {
                run += fragment.text();
                inRun = true;
            } else {
                close();
            }
        }
        close(); // a link ends with its block
    }
    return texts;
}

Verdict verdict(const QTextDocument &document, const QString &url)
{
    Verdict worst = MarkdownParser::isWebUrl(url) ? Verdict::Open : Verdict::Refuse;
    if (worst == Verdict::Refuse)
        return worst;
    for (const QString &text : linkTexts(document, url))
        if (verdict(text, url) == Verdict::Ask)
            worst = Verdict::Ask;
    return worst;
}

} // namespace LinkCheck
