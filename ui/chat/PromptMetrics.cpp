#include "ui/chat/PromptMetrics.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace {
QTextBlockFormat spacedFormat()
{
    QTextBlockFormat format;
    format.setLineHeight(PromptMetrics::lineSpacing, QTextBlockFormat::LineDistanceHeight);
    return format;
}
} // namespace

PromptMetrics::PromptMetrics(QObject *parent) : QObject(parent) {}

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
    if (m_document && m_document->textDocument())
        disconnect(m_document->textDocument(), nullptr, this, nullptr);
    m_document = document;
    if (QTextDocument *doc = document ? document->textDocument() : nullptr) {
        connect(doc, &QTextDocument::contentsChange, this,
                [this](int position, int, int added) { applySpacing(position, added); });
        applySpacing(0, doc->characterCount());
    }
    emit documentChanged();
}

void PromptMetrics::applySpacing(int position, int added)
{
    QTextDocument *doc = m_document ? m_document->textDocument() : nullptr;
    if (!doc || m_styling)
        return;
    m_styling = true;
    const QTextBlock last = doc->findBlock(position + added);
    for (QTextBlock block = doc->findBlock(position); block.isValid(); block = block.next()) {
        if (block.blockFormat().lineHeightType() != QTextBlockFormat::LineDistanceHeight) {
            QTextCursor cursor(block);
            // Part of the user's own edit: one undo step takes both back.
            cursor.joinPreviousEditBlock();
            cursor.mergeBlockFormat(spacedFormat());
            cursor.endEditBlock();
        }
        if (block == last)
            break;
    }
    m_styling = false;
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
    return measure(text, fontFor(m_fontSize), width);
}
