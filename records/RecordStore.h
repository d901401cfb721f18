#pragma once

#include "core/LanguageModelCatalog.h"
#include "records/Record.h"
#include "records/RecordRows.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>

class AImage;
class Agent;
class AnswerJournal;
class AiChat;
class Annotation;
class Message;
class SqliteDatabase;

// The one store every window uses. Tracks inserted, changed and deleted records and
// writes them in one transaction, either on save() or by itself shortly after a change
// and at quit. Chats and assistants are read when the store opens; messages, images,
// citations and image bytes are read when first needed. The rows themselves are written and
// read by RecordRows; this class keeps the records, their delete rules and the saving.
class RecordStore : public QObject {
    Q_OBJECT
public:
    explicit RecordStore(SqliteDatabase *db, QObject *parent = nullptr);
    ~RecordStore() override;

    // Reads chats and assistants. Called once by the file.
    bool loadIndex(QString *error);

    // Tracks a new record (and the new records it is linked to); the store owns it.
    void insert(Record *record);
    // Deletes a record together with what its delete rules take along.
    void remove(Record *record);
    // Writes pending changes. A record that cannot be written stays pending without holding
    // back the others; the failure is reported (saveProblem, saveFailed) and the save is tried
    // again by itself until it succeeds. Returns false while anything is left unsaved.
    bool save(QString *error = nullptr);
    bool hasChanges() const;
    // Keeps a record's changes out of every save until resumeWrites: an answer that streams
    // is written once when it ends, not again on each automatic save (its text is kept in the
    // journal meanwhile).
    void deferWrites(Record *record);
    void resumeWrites(Record *record);
    bool writesDeferred(Record *record) const { return m_deferred.contains(record); }
    // The journal of answers still arriving; none for a store made without a folder.
    AnswerJournal *journal() const { return m_journal; }
    void setJournal(AnswerJournal *journal) { m_journal = journal; }
    // The language models its assistants resolve their model in: the app's catalog once it
    // is handed over, the built-in models until then.
    const LanguageModelCatalog &languageModels() const
    {
        return m_languageModels ? *m_languageModels : LanguageModelCatalog::builtIn();
    }
    // Its assistants tell of a new model whenever the catalog changes.
    void setLanguageModels(const LanguageModelCatalog *catalog);
    // What the last save could not write, and why; empty once everything is saved.
    QString saveProblem() const { return m_saveProblem; }
    // "the chat “Trip”", "an answer in the chat “Trip”", ...: names a record for the user.
    static QString describe(const Record *record);

    // Delay of the automatic save after a change, in milliseconds.
    void setAutosaveDelay(int ms) { m_autosave.setInterval(ms); }

    // Every live record of a kind; messages, images and citations are loaded for it.
    QList<Record *> allRecords(Record::Kind kind);
    Record *find(const QUuid &id) const { return m_byId.value(id); }

    template <typename T>
    QList<T *> fetch(std::function<bool(const T *)> filter = {},
                     std::function<bool(const T *, const T *)> lessThan = {}, int limit = -1)
    {
        QList<T *> out;
        for (Record *r : allRecords(T::staticKind)) {
            T *t = static_cast<T *>(r);
            if (!filter || filter(t))
                out.append(t);
        }
        if (lessThan)
            std::stable_sort(out.begin(), out.end(), lessThan);
        if (limit >= 0 && out.size() > limit)
            out.resize(limit);
        return out;
    }

signals:
    // Records of this kind were inserted, deleted or changed; coalesced per turn of the loop.
    void recordsChanged(Record::Kind kind);
    void saveFailed(const QString &error);
    void saveProblemChanged();
    // Another catalog, or the catalog's models changed.
    void languageModelsChanged();

private:
    friend class Record;
    void markChanged(Record *record);
    void loadRelation(Record *record, int relation);
    void scheduleNotify(Record::Kind kind);
    void flushNotifications();
    void adopt(Record *record);
    void forget(Record *record);
    bool saveFailedWith(const QString &text, QString *error);
    void setSaveProblem(const QString &text);

    SqliteDatabase *m_db;
    RecordRows m_rows;
    QHash<QUuid, Record *> m_byId;
    QList<AiChat *> m_chats;
    QList<Agent *> m_agents;
    QSet<Record *> m_dirty;
    QSet<Record *> m_deferred; // dirty or not, left out of saves for now
    AnswerJournal *m_journal = nullptr;
    const LanguageModelCatalog *m_languageModels = nullptr;
    QList<Record *> m_deleted; // deleted records awaiting their row deletion
    QSet<QUuid> m_deletedIds;
    QTimer m_autosave;
    QTimer m_retry;
    int m_retryDelay = 0;
    QString m_saveProblem;
    unsigned m_pendingKinds = 0;
    bool m_notifyQueued = false;
    bool m_allMessagesLoaded = false;
};
