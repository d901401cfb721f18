#pragma once

#include "records/Agent.h"
#include "records/AiChat.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class AnswerController;
class RecordQuery;
class RecordStore;

// The sidebar's chats: which one is open, which one's title is being edited, the search and
// the chats it lets through (newest first), deleting chats, and the window title that follows
// the open chat's assistant. Main thread.
class ChatListController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("records/RecordQuery.h")
    Q_PROPERTY(
        AiChat *selectedChat READ selectedChat WRITE setSelectedChat NOTIFY selectedChatChanged)
    Q_PROPERTY(AiChat *editingChat READ editingChat WRITE setEditingChat NOTIFY editingChatChanged)
    Q_PROPERTY(QString searchChat READ searchChat WRITE setSearchChat NOTIFY searchChatChanged)
    Q_PROPERTY(RecordQuery *filteredChats READ filteredChats CONSTANT)
    Q_PROPERTY(QString navigationWindowTitle READ navigationWindowTitle NOTIFY
                   navigationWindowTitleChanged)
public:
    // Answers still arriving in a deleted chat are stopped through `answers`.
    ChatListController(RecordStore *store, AnswerController *answers, QObject *parent = nullptr);

    RecordStore *store() const { return m_store; }
    AiChat *selectedChat() const { return m_selectedChat; }
    void setSelectedChat(AiChat *chat);
    AiChat *editingChat() const { return m_editingChat; }
    void setEditingChat(AiChat *chat);
    QString searchChat() const { return m_searchChat; }
    void setSearchChat(const QString &text);
    RecordQuery *filteredChats() const { return m_filteredChats; }
    QString navigationWindowTitle() const { return m_navigationWindowTitle; }

    // A new chat titled "New Chat" with this assistant (none may be given), stored, opened,
    // and the list asked to show its top, where the new chat is.
    AiChat *createChat(Agent *agent);
    // Saves the store (an edited title); a failure is shown by the store's own report.
    Q_INVOKABLE void save();
    // Deletes the chats at these rows of filteredChats, with their messages; none is open
    // afterwards.
    Q_INVOKABLE void deleteChats(const QList<int> &positions);

signals:
    void selectedChatChanged();
    void editingChatChanged();
    void searchChatChanged();
    void navigationWindowTitleChanged();
    // The list should scroll to its top (a new chat is there).
    void scrollToTopRequested();

private:
    void updateNavigationTitle();

    RecordStore *m_store;
    AnswerController *m_answers;
    RecordQuery *m_filteredChats;
    QPointer<AiChat> m_selectedChat;
    QPointer<AiChat> m_editingChat;
    QString m_searchChat;
    QString m_navigationWindowTitle = QStringLiteral("Tavix");
    QList<QMetaObject::Connection> m_titleConnections;
};
