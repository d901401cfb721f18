#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqml.h>

class AiChat;
class Message;

// One chat's messages, oldest first, for the conversation list. New messages are inserted
// as rows so existing rows keep their delegates; the chat record is not changed.
class MessageListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("records/AiChat.h")
    Q_MOC_INCLUDE("records/Message.h")
    Q_PROPERTY(AiChat *chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(Message *newestMessage READ newestMessage NOTIFY countChanged)
public:
    enum Role { MessageRole = Qt::UserRole + 1, MessageIdRole };

    explicit MessageListModel(QObject *parent = nullptr);

    AiChat *chat() const { return m_chat; }
    void setChat(AiChat *chat);
    int count() const { return int(m_messages.size()); }
    Message *newestMessage() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void chatChanged();
    void countChanged();
    // The newest message's text changed, or another message became the newest.
    void newestContentChanged();

private:
    void refresh();
    void watchNewest();

    QPointer<AiChat> m_chat;
    QList<QPointer<Message>> m_messages;
    QMetaObject::Connection m_newestConnection;
    QPointer<Message> m_newest;
};
