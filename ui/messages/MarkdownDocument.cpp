#include "MarkdownDocument.h"

#include "chat/ShowPace.h"
#include "core/Clock.h"

#include <QPromise>
#include <QSemaphore>
#include <QThreadPool>

MarkdownDocument::MarkdownDocument(QObject *parent)
    : QAbstractListModel(parent),
      m_highlighter(std::make_shared<ThemedCodeHighlighter>(CodeTheme::light()))
{}

void MarkdownDocument::setText(const QString &text)
{
    if (text == m_fullText)
        return;
    const qsizetype hiddenBefore = hiddenLength();
    m_fullText = text;
    updateVisible(hiddenBefore);
    emit textChanged();
}

void MarkdownDocument::setPartLength(qsizetype length)
{
    const qsizetype hiddenBefore = hiddenLength();
    m_partLength = std::max<qsizetype>(length, 1);
    m_shownLength = m_partLength;
    updateVisible(hiddenBefore);
}

QString MarkdownDocument::visiblePart() const
{
    if (m_fullText.size() <= m_shownLength)
        return m_fullText;
    // Cut after a line where one ends near the limit, so that a part ends as its text does;
    // a part that grows keeps its cut, so a text streaming past the limit costs nothing more.
    qsizetype cut = m_shownLength;
    const qsizetype line = m_fullText.lastIndexOf(QLatin1Char('\n'), m_shownLength - 1);
    if (line >= m_shownLength - m_partLength / 5)
        cut = line + 1;
    else if (m_fullText.at(cut - 1).isHighSurrogate())
        --cut;
    return m_fullText.left(cut);
}

void MarkdownDocument::updateVisible(qsizetype hiddenBefore)
{
    QString visible = visiblePart();
    if (visible != m_text) {
        m_text = std::move(visible);
        request();
    }
    if (hiddenLength() != hiddenBefore)
        emit hiddenLengthChanged();
}

QString MarkdownDocument::showMoreText() const
{
    const qsizetype hidden = hiddenLength();
    if (hidden <= 0)
        return {};
    return tr("Show More (%L1 more characters)").arg(hidden);
}

void MarkdownDocument::showMore()
{
    if (hiddenLength() <= 0)
        return;
    const qsizetype hiddenBefore = hiddenLength();
    m_shownLength += m_partLength;
    updateVisible(hiddenBefore);
}

void MarkdownDocument::request()
{
    // A running parse or a paced wait shows the newest text when it ends.
    if (m_busy || m_pacing || !dirty())
        return;
    // A wait is set only when a text comes too soon, so a stream paced slower than this
    // wakes no one in between.
    if (m_paced && m_streaming && m_shownAtMs >= 0) {
        const qint64 wait = m_shownAtMs + ShowPace::fastestMs - Clock::nowMs();
        if (wait > 0) {
            waitForPace(int(wait));
            return;
        }
    }
    show();
}

MarkdownParser::Result MarkdownDocument::run(const Job &job)
{
    MarkdownParser::Options options;
    options.messageId = job.messageId;
    options.highlighter = job.highlighter.get();
    options.growing = job.growing;
    if (!job.whole)
        return MarkdownParser::update(job.previous, job.appended, job.text, options);

    // Every block rendered anew from the whole text; only highlighting, which depends on
    // nothing but the code, its language and the theme, is taken over.
    MarkdownParser::Options plain = options;
    plain.highlighter = nullptr;
    MarkdownParser::Result whole;
    whole.blocks = MarkdownParser::parse(job.text, plain);
    whole.rendered = int(whole.blocks.size());
    QList<const MarkdownBlock *> code;
    for (const MarkdownBlock &block : job.previous)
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
            MarkdownParser::highlight(block, *job.highlighter);
    }
    return whole;
}

void MarkdownDocument::show()
{
    Job job;
    job.text = m_text;
    job.whole = std::exchange(m_wholeOwed, false);
    job.growing = m_streaming;
    job.appended = m_streaming && m_text.size() > m_shownText.size() &&
                   QStringView(m_text).startsWith(m_shownText);
    job.previous = m_blocks;
    job.messageId = m_messageId;
    job.highlighter = m_highlighter;
    if (m_text.size() <= inPlaceParseLength) {
        land(job, run(job));
        return;
    }

    auto promise = std::make_shared<QPromise<MarkdownParser::Result>>();
    auto done = std::make_shared<QSemaphore>();
    QFuture<MarkdownParser::Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, done, job] {
        promise->addResult(run(job));
        done->release();
        promise->finish();
    });
    // No budget: the parse always lands later, however fast the worker was.
    if (m_parseBudgetMs > 0 && done->tryAcquire(1, m_parseBudgetMs)) {
        land(job, future.result());
        return;
    }
    m_busy = true;
    m_watcher = std::make_unique<QFutureWatcher<MarkdownParser::Result>>();
    connect(m_watcher.get(), &QFutureWatcherBase::finished, this, [this, job] {
        const MarkdownParser::Result result = m_watcher->result();
        m_watcher.release()->deleteLater();
        m_busy = false;
        land(job, result);
    });
    m_watcher->setFuture(future);
    // What is shown may stay while the text only grew from it; anything else would be
    // a different text's blocks.
    if (m_plain || !QStringView(m_text).startsWith(m_shownText) || m_blocks.isEmpty())
        showPlain();
}

// The text as escaped plain paragraphs: linear in its length, however it is built.
void MarkdownDocument::showPlain()
{
    MarkdownParser::Result plain;
    for (const QString &part : m_text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts)) {
        MarkdownBlock block;
        block.html = part.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
        plain.blocks.append(std::move(block));
    }
    apply(std::move(plain));
    m_plain = true;
}

void MarkdownDocument::land(const Job &job, MarkdownParser::Result result)
{
    if (m_plain) {
        // The parse continues the blocks before the stand-in replaced them.
        QList<MarkdownBlock> full = job.previous.first(result.firstParsed);
        full.append(std::move(result.blocks));
        result.blocks = std::move(full);
        result.firstParsed = 0;
        m_plain = false;
    }
    m_shownText = job.text;
    apply(std::move(result));
    // The message or the theme changed while the parse ran.
    if (job.messageId != m_messageId)
        rehighlight(true);
    if (job.highlighter != m_highlighter)
        rehighlight(false);
    m_shownAtMs = Clock::nowMs();
    request();
}

void MarkdownDocument::waitForPace(int ms)
{
    m_pacing = true;
    Clock::after(ms, this, [this, round = ++m_paceRound] {
        if (!m_pacing || round != m_paceRound)
            return; // the stream ended meanwhile and showed everything
        m_pacing = false;
        request();
    });
}

void MarkdownDocument::setStreaming(bool streaming)
{
    if (streaming == m_streaming)
        return;
    m_streaming = streaming;
    m_pacing = false;
    m_shownAtMs = -1;
    if (!streaming) {
        m_wholeOwed = true;
        request();
    }
    emit streamingChanged();
}

void MarkdownDocument::setPaced(bool paced)
{
    if (paced == m_paced)
        return;
    m_paced = paced;
    if (!paced && std::exchange(m_pacing, false))
        request();
    emit pacedChanged();
}

namespace {
// The roles in which a delegate would show `b` differently from `a`, a block of the same kind.
// Naming them spares the delegates of a growing block a read and a write of every other role
// at each update.
QList<int> changedRoles(const MarkdownBlock &a, const MarkdownBlock &b)
{
    using R = MarkdownDocument::Role;
    QList<int> roles;
    const auto note = [&roles](bool differs, std::initializer_list<int> named) {
        if (differs)
            roles.append(named);
    };
    note(a.level != b.level, {R::LevelRole});
    note(a.html != b.html, {R::HtmlRole});
    note(a.language != b.language, {R::LanguageRole, R::HasLanguageRole});
    note(a.code != b.code, {R::CodeRole});
    note(a.codeHtml != b.codeHtml, {R::CodeHtmlRole});
    note(a.codeBlockId != b.codeBlockId, {R::CodeBlockIdRole});
    note(a.imageUrl != b.imageUrl, {R::ImageUrlRole});
    note(a.imageAlt != b.imageAlt, {R::ImageAltRole});
    return roles;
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
        if (slot.kind != block.kind) {
            // Another kind is drawn by another delegate: the row is replaced, not changed.
            beginRemoveRows({}, int(row), int(row));
            m_blocks.removeAt(row);
            endRemoveRows();
            beginInsertRows({}, int(row), int(row));
            m_blocks.insert(row, std::move(block));
            endInsertRows();
            continue;
        }
        const QList<int> roles = changedRoles(slot, block);
        slot = std::move(block);
        if (!roles.isEmpty())
            emit dataChanged(index(int(row)), index(int(row)), roles);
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
    m_highlighter = std::make_shared<ThemedCodeHighlighter>(CodeTheme::forScheme(dark));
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
        return QVariant::fromValue(b.kind);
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
