/*
 * Mirrors the sorted messages of one chat as a flat list model. setChat fills the rows anew, and
 * refresh later brings them in line whenever the chat reports a change or is destroyed. Both end
 * in watchNewest, which keeps one connection to the last message, so that its growing text is
 * announced without touching the rows.
 */
#include "MessageListModel.h"

#include "records/AiChat.h"
#include "records/Message.h"

MessageListModel::MessageListModel(QObject *parent) : QAbstractListModel(parent) {}

// The old chat is disconnected first, or its changes would still call refresh. When a chat is
// destroyed, m_chat is already null by the time refresh runs, so the model empties itself.
void MessageListModel::setChat(AiChat *chat)
{
    if (chat == m_chat)
        return;
    if (m_chat)
        disconnect(m_chat, nullptr, this, nullptr);
    m_chat = chat;
    if (m_chat) {
        connect(m_chat, &AiChat::messagesChanged, this, &MessageListModel::refresh);
        connect(m_chat, &QObject::destroyed, this, &MessageListModel::refresh);
    }
    beginResetModel();
    m_messages.clear();
    if (m_chat)
        for (Message *m : m_chat->sortedMessages())
            m_messages.append(m);
    endResetModel();
    emit chatChanged();
    emit countChanged();
    watchNewest();
}

Message *MessageListModel::newestMessage() const
{
    return m_messages.isEmpty() ? nullptr : m_messages.last().data();
}

// Rows are inserted only if the present ones are an unchanged beginning of the new list: A, B
// becoming A, B, C inserts row 2. A removal, reordering or replacement, such as A, B becoming A,
// C, resets the model. An equal list leaves the rows alone.
void MessageListModel::refresh()
{
    QList<Message *> sorted;
    if (m_chat)
        for (Message *m : m_chat->sortedMessages())
            if (!m->isDeleted())
                sorted.append(m);
    const int oldCount = count();
    bool prefix = sorted.size() >= m_messages.size();
    for (qsizetype i = 0; prefix && i < m_messages.size(); ++i)
        prefix = m_messages[i] == sorted[i];
    if (prefix && sorted.size() > m_messages.size()) {
        beginInsertRows({}, int(m_messages.size()), int(sorted.size() - 1));
        for (qsizetype i = m_messages.size(); i < sorted.size(); ++i)
            m_messages.append(sorted[i]);
        endInsertRows();
    } else if (!prefix || sorted.size() != m_messages.size()) {
        beginResetModel();
        m_messages.clear();
        for (Message *m : sorted)
            m_messages.append(m);
        endResetModel();
    }
    if (count() != oldCount)
        emit countChanged();
    watchNewest();
}

// Dropping the old connection first keeps a former newest message from still sending
// newestContentChanged.
void MessageListModel::watchNewest()
{
    Message *newest = newestMessage();
    if (newest == m_newest)
        return;
    disconnect(m_newestConnection);
    m_newest = newest;
    if (newest)
        m_newestConnection = connect(newest, &Message::contentChanged, this,
                                     &MessageListModel::newestContentChanged);
    emit newestContentChanged();
}

// A flat list: a valid parent is a row, and rows have no children.
int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

// A message can be destroyed before the next refresh; its pointer then reads as null and its id as
// an empty string.
QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    Message *message = m_messages[index.row()];
    switch (role) {
    case MessageRole:
        return QVariant::fromValue(message);
    case MessageIdRole:
        return message ? message->idText() : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> MessageListModel::roleNames() const
{
    return {{MessageRole, "message"}, {MessageIdRole, "messageId"}};
}
