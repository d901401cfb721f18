#pragma once

#include <QDateTime>
#include <QObject>
#include <QUuid>

class Agent;
class RecordStore;

// Base of every stored record: identity, creation time and change tracking.
// Records belong to the main thread; every setter notifies its observers and
// tells the owning store that the record has unsaved changes.
class Record : public QObject {
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QString idText READ idText CONSTANT)
    Q_PROPERTY(QDateTime createdAt READ createdAt NOTIFY createdAtChanged)
public:
    enum class Kind { Chat, Message, Image, Annotation, Agent };

    QUuid id() const { return m_id; }
    QString idText() const { return m_id.toString(QUuid::WithoutBraces).toUpper(); }
    QDateTime createdAt() const { return m_createdAt; }
    void setCreatedAt(const QDateTime &value);

    virtual Kind kind() const = 0;
    RecordStore *store() const { return m_store; }
    bool isInserted() const { return m_store != nullptr; }
    bool isDeleted() const { return m_deleted; }
    // A row of this record exists on disk.
    bool isPersisted() const { return m_persisted; }
    // Made on another machine and brought by the mirror: its creation time is the one it was
    // made with, and nothing here moves it.
    bool arrived() const { return m_arrived; }

signals:
    void createdAtChanged();

protected:
    explicit Record(QObject *parent = nullptr);
    // Called by every setter after the value changed.
    void touch();
    // Loads a related list from the store the first time it is read.
    void ensureLoaded(int relation) const;

private:
    friend class RecordStore;
    friend class RecordRows;
    friend struct AgentCodec;
    friend struct AiChatCodec;
    friend struct MessageCodec;
    friend struct AImageCodec;
    friend struct AnnotationCodec;
    friend class MirrorMerge; // records that arrive from the cloud keep their identity
    friend Agent *ensureDefaultAgent(RecordStore *store); // the default's fixed id
    QUuid m_id = QUuid::createUuid();
    QDateTime m_createdAt = QDateTime::currentDateTimeUtc();
    RecordStore *m_store = nullptr;
    bool m_persisted = false; // a row exists on disk
    bool m_deleted = false;
    bool m_arrived = false;
    bool m_loading = false;        // fields are being filled from disk: no change tracking
    mutable unsigned m_loaded = 0; // bit per lazily loaded relation
};
