#include "MarkdownDocument.h"

#include "core/Clock.h"

MarkdownDocument::MarkdownDocument(QObject *parent)
    : QAbstractListModel(parent),
      m_highlighter(std::make_unique<ThemedCodeHighlighter>(CodeTheme::light()))
{}

void MarkdownDocument::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    if (m_pacing)
        m_paceMissed = true;
    else
        show();
    emit textChanged();
}

void MarkdownDocument::show()
{
    const bool appended = m_streaming && m_text.size() > m_shownText.size() &&
                          QStringView(m_text).startsWith(m_shownText);
    m_shownText = m_text;
    apply(MarkdownParser::update(m_blocks, appended, m_text, options()));
    if (m_paced && m_streaming)
        waitForPace();
}

void MarkdownDocument::waitForPace()
{
    m_pacing = true;
    Clock::after(pacedIntervalMs, this, [this, round = ++m_paceRound] {
        if (!m_pacing || round != m_paceRound)
            return; // the stream ended meanwhile and showed everything
        m_pacing = false;
        if (std::exchange(m_paceMissed, false))
            show();
    });
}

void MarkdownDocument::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    m_pacing = m_paceMissed = false;
    if (!streaming)
        renderWhole();
    emit streamingChanged();
}

void MarkdownDocument::setPaced(bool paced)
{
    if (paced == m_paced)
        return;
    m_paced = paced;
    if (!paced && std::exchange(m_pacing, false) && std::exchange(m_paceMissed, false))
        show();
    emit pacedChanged();
}

MarkdownParser::Options MarkdownDocument::options() const
{
    MarkdownParser::Options options;
    options.messageId = m_messageId;
    options.highlighter = m_highlighter.get();
    return options;
}

namespace {
// What a delegate shows of a block.
bool looksSame(const MarkdownBlock &a, const MarkdownBlock &b)
{
    return a.kind == b.kind && a.level == b.level && a.html == b.html && a.language == b.language &&
           a.code == b.code && a.codeHtml == b.codeHtml && a.codeBlockId == b.codeBlockId &&
           a.imageUrl == b.imageUrl && a.imageAlt == b.imageAlt;
}
} // namespace

void MarkdownDocument::apply(MarkdownParser::Result result)
{
    m_lastRendered = result.rendered;
    const int oldCount = count();
    QList<MarkdownBlock> &fresh = result.blocks;
    const qsizetype end = result.firstParsed + fresh.size();
    qsizetype row = result.firstParsed;
    for (; row < end && row < m_blocks.size(); ++row) {
        MarkdownBlock &slot = m_blocks[row];
        MarkdownBlock &block = fresh[row - result.firstParsed];
        const bool same = looksSame(slot, block);
        slot = std::move(block);
        if (!same)
            emit dataChanged(index(int(row)), index(int(row)));
    }
    if (row < m_blocks.size()) {
        beginRemoveRows({}, int(row), int(m_blocks.size() - 1));
        m_blocks.remove(row, m_blocks.size() - row);
        endRemoveRows();
    } else if (row < end) {
        beginInsertRows({}, int(row), int(end - 1));
        for (; row < end; ++row)
            m_blocks.append(std::move(fresh[row - result.firstParsed]));
        endInsertRows();
    }
    if (count() != oldCount)
        emit countChanged();
}

// Every block rendered anew from the whole text; only highlighting, which depends on nothing
// but the code, its language and the theme, is taken over.
void MarkdownDocument::renderWhole()
{
    m_shownText = m_text;
    MarkdownParser::Options plain = options();
    plain.highlighter = nullptr;
    MarkdownParser::Result whole;
    whole.blocks = MarkdownParser::parse(m_text, plain);
    whole.rendered = int(whole.blocks.size());
    QList<const MarkdownBlock *> code;
    for (const MarkdownBlock &block : std::as_const(m_blocks))
        if (block.kind == MarkdownBlock::Kind::Code)
            code.append(&block);
    for (MarkdownBlock &block : whole.blocks) {
        if (block.kind != MarkdownBlock::Kind::Code)
            continue;
        const MarkdownBlock *old =
            block.codeNumber < code.size() ? code[block.codeNumber] : nullptr;
        if (old && old->code == block.code && old->language == block.language)
            block.codeHtml = old->codeHtml;
        else
            MarkdownParser::highlight(block, *m_highlighter);
    }
    apply(std::move(whole));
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
    case KindRole:
        return MarkdownBlock::kindName(b.kind);
    case LevelRole:
        return b.level;
    case HtmlRole:
        return b.html;
    case LanguageRole:
        return b.language.value_or(QString());
    case HasLanguageRole:
        return b.language.has_value();
    case CodeRole:
        return b.code;
    case CodeHtmlRole:
        return b.codeHtml;
    case CodeBlockIdRole:
        return b.codeBlockId;
    case ImageUrlRole:
        return b.imageUrl;
    case ImageAltRole:
        return b.imageAlt;
    default:
        return {};
    }
}

QHash<int, QByteArray> MarkdownDocument::roleNames() const
{
    return {{KindRole, "kind"},
            {LevelRole, "level"},
            {HtmlRole, "html"},
            {LanguageRole, "language"},
            {HasLanguageRole, "hasLanguage"},
            {CodeRole, "code"},
            {CodeHtmlRole, "codeHtml"},
            {CodeBlockIdRole, "codeBlockId"},
            {ImageUrlRole, "imageUrl"},
            {ImageAltRole, "imageAlt"}};
}
