#include "ui/chat/PromptMetrics.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {
// How long one piece of a paste may take to go in, the editor's own layout of it included.
constexpr qint64 pieceBudgetNs = 12'000'000;
constexpr qsizetype minPiece = 1024;
constexpr qsizetype maxPiece = 256 * 1024;

QTextBlockFormat spacedFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(PromptMetrics::lineSpacing, QTextBlockFormat::LineDistanceHeight);
    return format;
}

bool isSpaced(const QTextBlock &block)
{
    return block.blockFormat().lineHeightType() == QTextBlockFormat::LineDistanceHeight;
}

// Where a prefix of `text` ends that holds at most `paragraphs` paragraphs (without the break
// after the last) and at most `characters` characters.
qsizetype prefixEnd(const QString &text, qsizetype paragraphs, qsizetype characters)
{
    const qsizetype end = qMin(text.size(), characters);
    qsizetype at = -1;
    for (qsizetype i = 0; i < paragraphs; ++i) {
        at = text.indexOf(QLatin1Char('\n'), at + 1);
        if (at < 0 || at >= end)
            return end;
    }
    return at;
}
} // namespace

PromptMetrics::PromptMetrics(QObject *parent) : QObject(parent)
{
    m_viewportCheck.setSingleShot(true);
    m_viewportCheck.setInterval(0);
    connect(&m_viewportCheck, &QTimer::timeout, this, &PromptMetrics::drawOnlyWhatIsSeen);
}

QFont PromptMetrics::fontFor(qreal fontSize)
{
    QFont font;
    // Views size text in pixels (one point of the design is one pixel here).
    font.setPixelSize(qMax(1, qRound(fontSize > 0 ? fontSize : 14)));
    return font;
}

qreal PromptMetrics::maxHeightFor(qreal fontSize)
{
    const QFontMetricsF metrics(fontFor(fontSize));
    // Qt's descent is positive, so the line height is a sum.
    return maxLines * (metrics.ascent() + metrics.descent() + metrics.leading());
}

qreal PromptMetrics::lineHeightFor(qreal fontSize)
{
    return measure(QStringLiteral("a"), fontFor(fontSize), 1000) - lineSpacing;
}

void PromptMetrics::setFontSize(qreal size)
{
    if (qFuzzyCompare(size, m_fontSize))
        return;
    m_fontSize = size;
    emit fontSizeChanged();
}

void PromptMetrics::setDocument(QQuickTextDocument *document)
{
    if (m_document == document)
        return;
    stopPasting();
    m_pasteCursor = QTextCursor();
    if (m_document && m_document->textDocument())
        disconnect(m_document->textDocument(), nullptr, this, nullptr);
    m_document = document;
    drawOnlyWhatIsSeen();
    if (QTextDocument *doc = document ? document->textDocument() : nullptr) {
        connect(doc, &QTextDocument::contentsChange, this, [this](int position, int, int added) {
            applySpacing(position, added);
            // Setting a short text turns it off again, once the change is made.
            m_viewportCheck.start();
        });
        applySpacing(0, doc->characterCount());
    }
    emit documentChanged();
}

QQuickItem *PromptMetrics::editor() const
{
    return m_document ? qobject_cast<QQuickItem *>(m_document->parent()) : nullptr;
}

void PromptMetrics::drawOnlyWhatIsSeen()
{
    // The editor then draws only the lines in view. Qt turns this on by itself only when a long
    // text is set whole; a long text typed or pasted in would otherwise be drawn again, every
    // line of it, on each key (a quarter of a second for a megabyte).
    QQuickItem *item = editor();
    if (item && !item->flags().testFlag(QQuickItem::ItemObservesViewport))
        item->setFlag(QQuickItem::ItemObservesViewport);
}

void PromptMetrics::applySpacing(int position, int added)
{
    QTextDocument *doc = m_document ? m_document->textDocument() : nullptr;
    if (!doc || m_styling)
        return;
    // Someone else's edit (the composer cleared the text, say) ends a paste under way.
    if (!m_inserting)
        stopPasting();
    // Lines typed or pasted through paste() already carry the spacing; what the editor set or
    // inserted itself gets it in one format change over the whole range, so that the layout is
    // redone once, not once per line.
    const QTextBlock last = doc->findBlock(position + added);
    QTextBlock first = doc->findBlock(position);
    while (first.isValid() && isSpaced(first) && first != last)
        first = first.next();
    if (!first.isValid() || isSpaced(first))
        return;
    m_styling = true;
    QTextCursor cursor(doc);
    cursor.setPosition(first.position());
    cursor.setPosition(last.position(), QTextCursor::KeepAnchor);
    // Part of the user's own edit: one undo step takes both back.
    cursor.joinPreviousEditBlock();
    cursor.mergeBlockFormat(spacedFormat());
    cursor.endEditBlock();
    m_styling = false;
}

QString PromptMetrics::pasteRefusal(qsizetype characters)
{
    if (characters <= maxPasteCharacters)
        return {};
    return tr("This text is too long to paste into a prompt: %1 MB of text, at most %2 MB.")
        .arg(QString::number(double(characters) / (1024 * 1024), 'f', 1))
        .arg(maxPasteCharacters / (1024 * 1024));
}

bool PromptMetrics::paste(int start, int end)
{
    QTextDocument *doc = m_document ? m_document->textDocument() : nullptr;
    if (!doc)
        return false;
    if (!m_pasteText.isEmpty())
        return true;
    const QString text = QGuiApplication::clipboard()->text();
    if (const QString refusal = pasteRefusal(text.size()); !refusal.isEmpty()) {
        emit pasteRefused(refusal);
        return true;
    }
    // Nothing to paste changes nothing, as in the editor's own paste.
    if (text.isEmpty())
        return true;
    const int length = doc->characterCount() - 1;
    m_pasteCursor = QTextCursor(doc);
    m_pasteCursor.setPosition(qBound(0, qMin(start, end), length));
    m_pasteCursor.setPosition(qBound(0, qMax(start, end), length), QTextCursor::KeepAnchor);
    m_pasteText = text;
    m_pasted = 0;
    pastePiece();
    return true;
}

void PromptMetrics::pastePiece()
{
    if (m_pasteText.isEmpty())
        return;
    const qsizetype size = m_pasteText.size();
    qsizetype end = qMin(size, m_pasted + m_pieceSize);
    if (end < size) {
        // A piece ends after a line break where there is one in its second half; never inside
        // a surrogate pair or a CR LF pair (each piece's breaks are made into lines alone).
        const qsizetype lineEnd = m_pasteText.lastIndexOf(QLatin1Char('\n'), end - 1);
        if (lineEnd >= m_pasted + (end - m_pasted) / 2)
            end = lineEnd + 1;
        else if (m_pasteText.at(end - 1).isHighSurrogate() || m_pasteText.at(end - 1) == u'\r')
            --end;
    }
    QElapsedTimer timer;
    timer.start();
    // Inserted as text, not as a fragment: every new line copies the format of the line it
    // starts in, spacing included, and needs no second layout. All pieces are one undo step.
    m_inserting = true;
    if (m_pasted == 0)
        m_pasteCursor.beginEditBlock();
    else
        m_pasteCursor.joinPreviousEditBlock();
    m_pasteCursor.insertText(m_pasteText.mid(m_pasted, end - m_pasted));
    m_pasteCursor.endEditBlock();
    m_inserting = false;
    const qint64 spent = qMax<qint64>(1, timer.nsecsElapsed());
    // The next piece as large as the budget allows, judged by this one.
    m_pieceSize =
        qBound(minPiece, qsizetype(double(end - m_pasted) * pieceBudgetNs / spent), maxPiece);
    const bool first = m_pasted == 0;
    m_pasted = end;
    if (m_pasted >= size) {
        stopPasting();
        return;
    }
    // The first piece went in as any edit does: the rest is reported when it is all in.
    if (first)
        emit pastingChanged();
    QTimer::singleShot(0, this, &PromptMetrics::pastePiece);
}

void PromptMetrics::stopPasting()
{
    if (m_pasteText.isEmpty())
        return;
    const bool announced = isPasting();
    m_pasteText.clear();
    // This may run inside the document's own clear(), which takes no cursor going away
    // meanwhile: the paste's cursor stays until the next paste, and the editor hears of the
    // end (and gives up being read-only, which renews its cursor) once the edit is done.
    if (announced)
        QTimer::singleShot(0, this, &PromptMetrics::pastingChanged);
}

qreal PromptMetrics::measure(const QString &text, const QFont &font, qreal width, qreal limit)
{
    // Every paragraph is at least one line, and every line at least the font's ascent high: so
    // many paragraphs reach the limit whatever their width. A single long paragraph is cut
    // by characters, more each round, until its lines reach the limit too.
    if (!qIsFinite(limit) || text.size() <= 4096)
        return measure(text, font, width);
    const qsizetype paragraphs = qsizetype(limit / QFontMetricsF(font).ascent()) + 2;
    for (qsizetype characters = 4096;; characters *= 4) {
        const qsizetype end = prefixEnd(text, paragraphs, characters);
        if (end >= text.size())
            return measure(text, font, width);
        // A prefix is never taller than the whole text.
        const qreal height = measure(text.left(end), font, width);
        if (height >= limit)
            return height;
    }
}

qreal PromptMetrics::measure(const QString &text, const QFont &font, qreal width)
{
    if (text.isEmpty())
        return 0;
    QTextDocument doc;
    doc.setDocumentMargin(0);
    doc.setDefaultFont(font);
    doc.setPlainText(text);
    doc.setTextWidth(qMax<qreal>(1, width));
    QTextCursor all(&doc);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(spacedFormat());
    doc.documentLayout(); // lays the whole text out

    qreal total = 0;
    qreal firstHeight = 0;
    const bool trailingBreak = text.endsWith(QLatin1Char('\n'));
    const QTextBlock lastBlock = doc.lastBlock();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // The empty paragraph after a trailing break has no line of its own; it is
        // counted below without the spacing.
        if (trailingBreak && block == lastBlock)
            break;
        QTextLayout *layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const qreal h = layout->lineAt(i).height() + lineSpacing;
            if (firstHeight == 0 && h > 0)
                firstHeight = h;
            total += h;
        }
    }
    if (trailingBreak)
        total += firstHeight > 0 ? firstHeight - lineSpacing : QFontMetricsF(font).height();
    return total;
}

qreal PromptMetrics::measure(const QString &text, qreal width) const
{
    return measure(text, fontFor(m_fontSize), width, maxHeight());
}
