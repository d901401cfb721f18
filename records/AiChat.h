#pragma once

#include "records/Record.h"

#include <QList>

class Agent;
class Message;

// One conversation. Owns its messages; points at the assistant answering in it.
class AiChat : public Record {
    Q_OBJECT
    Q_MOC_INCLUDE("records/Agent.h")
    Q_MOC_INCLUDE("records/Message.h")
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QDateTime updatedAt READ updatedAt WRITE setUpdatedAt NOTIFY updatedAtChanged)
    Q_PROPERTY(Agent *agent READ agent WRITE setAgent NOTIFY agentChanged)
    Q_PROPERTY(int messageCount READ messageCount NOTIFY messagesChanged)
public:
    explicit AiChat(QObject *parent = nullptr);
    AiChat(const QString &title, const QDateTime &createdAt);

    static constexpr Kind staticKind = Kind::Chat;
    Kind kind() const override { return staticKind; }

    QString title() const { return m_title; }
    void setTitle(const QString &value);
    QDateTime updatedAt() const { return m_updatedAt; }
    void setUpdatedAt(const QDateTime &value);
    Agent *agent() const { return m_agent; }
    void setAgent(Agent *value);

    // The chat's messages, unordered; loaded from the store on first read.
    const QList<Message *> &messages() const;
    // Messages ordered by creation time, oldest first.
    QList<Message *> sortedMessages() const;
    int messageCount() const { return messages().size(); }
    // Adds a message (and sets its chat); a message already present is not added twice.
    void appendMessage(Message *message);

    // Same identity and creation time.
    bool sameAs(const AiChat *other) const;

signals:
    void titleChanged();
    void updatedAtChanged();
    void agentChanged();
    void messagesChanged();

private:
    friend class Message;
    friend class RecordStore;
    friend class RecordRows;
    friend struct AiChatCodec;
    void linkMessage(Message *message);
    void unlinkMessage(Message *message);

    QString m_title;
    QDateTime m_updatedAt = createdAt();
    QList<Message *> m_messages;
    Agent *m_agent = nullptr;
};
