#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

class QFile;

// Answers still arriving, one small file each beside the store: a first line that says what
// the request was (which answer, chat and model, web search, the prompt's estimated size),
// then the answer's text as it arrives, only ever appended. The text costs its own size on
// disk instead of a rewrite of the answer's row on every save, and what was appended survives
// the app being killed. An entry ends once its answer is saved and booked; one still there at
// the next start is an answer that never was.
class AnswerJournal {
public:
    struct Entry {
        QUuid messageId;
        QUuid chatId; // null when the answer had no chat
        QString modelApiName;
        bool webSearch = false;
        qint64 promptEstimate = 0;
        // A title request that went out with the answer, as estimated: it is charged with
        // the answer when the app dies before it reports.
        qint64 titlePromptEstimate = 0;
        qint64 titleCompletionEstimate = 0;
        QString text;  // what arrived (read back by entries())
        QString payer; // who asked; empty when nobody was signed in
    };

    // Entries live in this folder, which is made when the first one begins.
    explicit AnswerJournal(QString folder);
    ~AnswerJournal();
    AnswerJournal(const AnswerJournal &) = delete;
    AnswerJournal &operator=(const AnswerJournal &) = delete;

    QString folder() const { return m_folder; }

    // Starts the entry of an answer (its text is not written). False with the reason.
    bool begin(const Entry &entry, QString *error = nullptr);
    // Appends text to a begun entry, straight to the file (no buffering in this process).
    bool append(const QUuid &messageId, const QString &text);
    // Removes the entry; an entry that was never begun is no error.
    void end(const QUuid &messageId);
    bool contains(const QUuid &messageId) const;

    // Every entry in the folder, its text as far as it was written. A file whose first line
    // cannot be read is left out (and left alone).
    QList<Entry> entries() const;

private:
    QString pathOf(const QUuid &messageId) const;

    QString m_folder;
    QHash<QUuid, std::shared_ptr<QFile>> m_open;
};
