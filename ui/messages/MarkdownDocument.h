#pragma once

#include "MarkdownBlock.h"
#include "MarkdownParser.h"
#include "ThemedCodeHighlighter.h"

#include <QAbstractListModel>
#include <memory>

// The blocks of one message's markdown as a list model. While the text is streaming, text that
// grows is parsed from its last blocks on; otherwise each text is parsed whole. Either way only
// blocks whose markdown or link definitions changed are rendered and highlighted again, and
// only rows that look different change, so delegates stay. When streaming ends, the whole text
// is rendered once more: a finished answer shows what its text rendered whole shows, however it
// arrived. A paced document shows a streaming text at most pacedIntervalMs apart (the first
// text at once), so a model's fifty pieces a second cost a view about fifteen layouts.
class MarkdownDocument : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool streaming READ streaming WRITE setStreaming NOTIFY streamingChanged)
    Q_PROPERTY(bool paced READ paced WRITE setPaced NOTIFY pacedChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY messageIdChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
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

    static constexpr int pacedIntervalMs = 66;

    explicit MarkdownDocument(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    bool streaming() const { return m_streaming; }
    void setStreaming(bool streaming);
    bool paced() const { return m_paced; }
    void setPaced(bool paced);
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

private:
    MarkdownParser::Options options() const;
    void show();
    void waitForPace();
    void apply(MarkdownParser::Result result);
    void renderWhole();
    void rehighlight(bool renumber);

    QString m_text;
    QString m_shownText; // the text the blocks are of
    QString m_messageId;
    bool m_streaming = false;
    bool m_dark = false;
    bool m_paced = false;
    bool m_pacing = false;     // a text was shown less than pacedIntervalMs ago
    bool m_paceMissed = false; // and the text changed since
    int m_paceRound = 0;
    std::unique_ptr<ThemedCodeHighlighter> m_highlighter;
    QList<MarkdownBlock> m_blocks;
    int m_lastRendered = 0;
};
