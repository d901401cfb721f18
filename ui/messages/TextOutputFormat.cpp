/*
 * Collects a grammar's output as coloured pieces and renders them as plain text or as HTML. The
 * builder resolves each token kind to a theme colour at the moment it is added, so the pieces no
 * longer need the theme afterwards. Rendering keeps the order of the pieces.
 */
#include "TextOutputFormat.h"

QString escapeRichText(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // `a<b` becomes `a&lt;b`.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString StyledText::plainText() const
{
    QString out;
    for (const auto &piece : pieces)
        out += piece.text;
    return out;
}

QString StyledText::toHtml() const
{
    QString out;
    for (const auto &piece : pieces) {
        if (piece.color) {
            // The colour name is a hash sign and hex digits and needs no escaping; the text does.
            out += QLatin1String("<span style=\"color:") + piece.color->name() +
                   QLatin1String("\">") + escapeRichText(piece.text) + QLatin1String("</span>");
        } else {
            out += escapeRichText(piece.text);
        }
    }
    return out;
}

void TextOutputFormat::Builder::addToken(const QString &text, TokenKind kind)
{
    const auto it = m_theme.tokenColors.constFind(kind);
    // A kind without an entry in the theme takes the plain text colour.
    m_accumulatedText.append(
        {text, it != m_theme.tokenColors.constEnd() ? *it : m_theme.plainTextColor});
}

void TextOutputFormat::Builder::addPlainText(const QString &text)
{
    m_accumulatedText.append({text, m_theme.plainTextColor});
}

void TextOutputFormat::Builder::addWhitespace(const QString &text)
{
    // Whitespace gets no colour, which saves a span for each gap in the HTML.
    m_accumulatedText.append({text, std::nullopt});
}

StyledText TextOutputFormat::Builder::build() const
{
    StyledText result;
    result.pieces.reserve(m_accumulatedText.size());
    for (const auto &piece : m_accumulatedText)
        result.pieces.append(piece);
    return result;
}
