#pragma once

#include "MarkdownBlock.h"
#include "MarkdownParser.h"
#include "ThemedCodeHighlighter.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <algorithm>
#include <climits>
#include <memory>

// The blocks of one message's markdown as a list model. While the text is streaming, text that
// grows is parsed from its last blocks on; otherwise each text is parsed whole. Either way only
// blocks whose markdown or link definitions changed are rendered and highlighted again, and
// only rows that look different change, so delegates stay; a block whose kind changes is a new
// row, since views choose a row's delegate by its kind. When streaming ends, the whole text is
// rendered once more: a finished answer shows what its text rendered whole shows, however it
// arrived. A paced document shows a streaming text at most ShowPace::fastestMs apart (the
// first text at once), so a model's fifty pieces a second cost a view about fifteen layouts.
//
// Parsing a long text runs on a worker thread, one parse at a time per document; the GUI thread
// waits for it at most parseBudgetMs. Past that, what is shown stays while it still starts the
// text, or else the text is shown plain until its parse lands, so no answer (a hostile one
// takes cmark-gfm seconds) holds up the window. Short texts, which parse in well under the
// budget however they are built, are parsed in place.
class MarkdownDocument : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
    Q_PROPERTY(bool paced READ paced WRITE setPaced NOTIFY pacedChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // Characters of the text beyond the part shown (a text longer than partLength shows in
    // parts, one more per showMore), and how the view offers them ("" when none are hidden).
    Q_PROPERTY(int hiddenLength READ hiddenLengthForQml NOTIFY hiddenLengthChanged)
    Q_PROPERTY(QString showMoreText READ showMoreText NOTIFY hiddenLengthChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1, // a MarkdownBlock::Kind
        LevelRole,
        HtmlRole,
        LanguageRole,
        HasLanguageRole,
        CodeRole,
        CodeHtmlRole,
        CodeBlockIdRole,
        ImageUrlRole,
        ImageAltRole
    };

    static constexpr int defaultParseBudgetMs = 15;
    static constexpr qsizetype inPlaceParseLength = 2048;
    // How much of a text is laid out at a time: a huge answer (one cut off at the size cap,
    // or recovered from an older version) opens at once and costs no more to show than this.
    static constexpr qsizetype defaultPartLength = 100'000;

    explicit MarkdownDocument(QObject *parent = nullptr);

    QString text() const { return m_fullText; }
    void setText(const QString &text);
    qsizetype partLength() const { return m_partLength; }
    void setPartLength(qsizetype length);
    qsizetype hiddenLength() const { return m_fullText.size() - m_text.size(); }
    int hiddenLengthForQml() const { return int(std::min<qsizetype>(hiddenLength(), INT_MAX)); }
    QString showMoreText() const;
    // Shows one more part of the text.
    Q_INVOKABLE void showMore();
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    bool paced() const { return m_paced; }
    void setPaced(bool paced);
    int parseBudgetMs() const { return m_parseBudgetMs; }
    void setParseBudgetMs(int ms) { m_parseBudgetMs = ms; }
    // Whether the blocks are the plain-text stand-in of a parse that is still running.
    bool showsPlainText() const { return m_plain; }
    // Whether the blocks are behind the text: a parse runs or a paced update waits.
    bool settled() const { return !m_busy && !m_pacing && !dirty(); }
    QString messageId() const { return m_messageId; }
    void setMessageId(const QString &id);
    bool dark() const { return m_dark; }
    void setDark(bool dark);
    int count() const { return int(m_blocks.size()); }

    const QList<MarkdownBlock> &blocks() const { return m_blocks; }
    // Blocks rendered by the last change of text or end of streaming (the rest were kept).
    int lastRenderedCount() const { return m_lastRendered; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void textChanged();
    void streamingChanged();
    void pacedChanged();
    void messageIdChanged();
    void darkChanged();
    void countChanged();
    void hiddenLengthChanged();

private:
    struct Job {
        QString text;
        bool whole = false;    // render every block anew, taking over only highlighting
        bool appended = false; // text is the shown text with more appended
        bool growing = false;  // the text is still arriving
        QList<MarkdownBlock> previous;
        QString messageId;
        std::shared_ptr<const ThemedCodeHighlighter> highlighter;
    };
    static MarkdownParser::Result run(const Job &job);

    bool dirty() const { return m_text != m_shownText || m_wholeOwed; }
    void request();
    void show();
    void land(const Job &job, MarkdownParser::Result result);
    void showPlain();
    void waitForPace(int ms);
    void apply(MarkdownParser::Result result);
    void rehighlight(bool renumber);

    // The part of the text laid out: all of it up to the shown length, cut after a line.
    QString visiblePart() const;
    // Takes the visible part anew; `hiddenBefore` is what was hidden before the change.
    void updateVisible(qsizetype hiddenBefore);

    QString m_fullText;
    qsizetype m_partLength = defaultPartLength;
    qsizetype m_shownLength = defaultPartLength; // grows by a part per showMore
    QString m_text;                              // the visible part
    QString m_shownText;                         // the text the blocks are of
    QString m_messageId;
    bool m_streaming = false;
    bool m_dark = false;
    bool m_paced = false;
    bool m_pacing = false; // a text waits for the pace
    int m_paceRound = 0;
    qint64 m_shownAtMs = -1;  // when the streaming text was last shown (Clock::nowMs)
    bool m_wholeOwed = false; // streaming ended; the whole text is to be rendered anew
    bool m_busy = false;      // a parse runs on the worker thread
    bool m_plain = false;     // the blocks are the plain-text stand-in
    int m_parseBudgetMs = defaultParseBudgetMs;
    std::unique_ptr<QFutureWatcher<MarkdownParser::Result>> m_watcher;
    std::shared_ptr<const ThemedCodeHighlighter> m_highlighter;
    QList<MarkdownBlock> m_blocks;
    int m_lastRendered = 0;
};
