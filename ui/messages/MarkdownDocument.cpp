#include "MarkdownDocument.h"

#include "MarkdownParser.h"

MarkdownDocument::MarkdownDocument(QObject *parent)
    : QAbstractListModel(parent),
      m_highlighter(std::make_unique<ThemedCodeHighlighter>(CodeTheme::light()))
{
}

void MarkdownDocument::setText(const QString &text)
{
    if (text == m_text)
        return;
    // Streaming appends: only the last block can grow, and the one before it can still take
    // in new lines (a table row after a line that first read as a paragraph); everything
    // earlier is settled, so parsing starts at the block before the last.
    qsizetype firstRow = 0;
    if (m_blocks.size() > 1 && text.size() > m_text.size() &&
        QStringView(text).startsWith(m_text))
        firstRow = m_blocks.size() - 2;
    const qsizetype from = firstRow > 0 ? m_blocks[firstRow].start : 0;
    int firstCode = 0;
    for (qsizetype i = 0; i < firstRow; ++i)
        if (m_blocks[i].kind == MarkdownBlock::Kind::Code)
            ++firstCode;

    MarkdownParser::Options options;
    options.baseOffset = from;
    options.firstCodeNumber = firstCode;
    options.messageId = m_messageId;
    options.highlighter = m_highlighter.get();
    options.reuse = m_blocks.constData() + firstRow;
    options.reuseCount = m_blocks.size() - firstRow;
    QList<MarkdownBlock> fresh =
        MarkdownParser::parse(QStringView(text).mid(from), options, &m_lastRendered);
    m_text = text;

    const int oldCount = count();
    qsizetype j = 0;
    for (; j < fresh.size() && firstRow + j < m_blocks.size(); ++j) {
        MarkdownBlock &slot = m_blocks[firstRow + j];
        const bool same = slot.kind == fresh[j].kind && slot.source == fresh[j].source &&
                          slot.codeNumber == fresh[j].codeNumber;
        slot = std::move(fresh[j]);
        if (!same) {
            const QModelIndex at = index(int(firstRow + j));
            emit dataChanged(at, at);
        }
    }
    const qsizetype row = firstRow + j;
    if (row < m_blocks.size()) {
        beginRemoveRows({}, int(row), int(m_blocks.size() - 1));
        m_blocks.remove(row, m_blocks.size() - row);
        endRemoveRows();
    } else if (j < fresh.size()) {
        beginInsertRows({}, int(row), int(row + fresh.size() - j - 1));
        for (; j < fresh.size(); ++j)
            m_blocks.append(std::move(fresh[j]));
        endInsertRows();
    }
    emit textChanged();
    if (count() != oldCount)
        emit countChanged();
}

void MarkdownDocument::setMessageId(const QString &id)
{
    if (id == m_messageId)
        return;
    m_messageId = id;
    rehighlight(true);
    emit messageIdChanged();
}

void MarkdownDocument::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    m_highlighter = std::make_unique<ThemedCodeHighlighter>(CodeTheme::forScheme(dark));
    rehighlight(false);
    emit darkChanged();
}

void MarkdownDocument::rehighlight(bool renumber)
{
    for (qsizetype i = 0; i < m_blocks.size(); ++i) {
        MarkdownBlock &block = m_blocks[i];
        if (block.kind != MarkdownBlock::Kind::Code)
            continue;
        if (renumber)
            block.codeBlockId = MarkdownParser::codeBlockId(m_messageId, block.codeNumber);
        else
            MarkdownParser::highlight(block, *m_highlighter);
        emit dataChanged(index(int(i)), index(int(i)));
    }
}

int MarkdownDocument::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant MarkdownDocument::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_blocks.size())
        return {};
    const MarkdownBlock &b = m_blocks[index.row()];
    switch (role) {
    case KindRole: return MarkdownBlock::kindName(b.kind);
    case LevelRole: return b.level;
    case HtmlRole: return b.html;
    case LanguageRole: return b.language.value_or(QString());
    case HasLanguageRole: return b.language.has_value();
    case CodeRole: return b.code;
    case CodeHtmlRole: return b.codeHtml;
    case CodeBlockIdRole: return b.codeBlockId;
    case ImageUrlRole: return b.imageUrl;
    case ImageAltRole: return b.imageAlt;
    default: return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const
{
    return {{KindRole, "kind"},         {LevelRole, "level"},
            {HtmlRole, "html"},         {LanguageRole, "language"},
            {HasLanguageRole, "hasLanguage"}, {CodeRole, "code"},
            {CodeHtmlRole, "codeHtml"}, {CodeBlockIdRole, "codeBlockId"},
            {ImageUrlRole, "imageUrl"}, {ImageAltRole, "imageAlt"}};
}
