/*
 * Keeps the searchable list of chats, the chat that is open, the chat being edited and a window
 * title that follows the open chat's agent. The list is a query over the store, filtered by the
 * search text and sorted by latest change, and deletion addresses chats by their row in it.
 * Creating a chat stores it before selecting it. Deleting works together with the answer
 * controller in a fixed order: answers in those chats are stopped, the records removed, the
 * stopped answers finished, and then the rows refreshed.
 */
#include "chat/ChatListController.h"

#include "chat/AnswerController.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"

ChatListController::ChatListController(RecordStore *store, AnswerController *answers,
                                       QObject *parent)
    : QObject(parent), m_store(store), m_answers(answers)
{
    // The filter looks up m_searchChat at each evaluation, which is why setSearchChat only has to
    // refresh.
    m_filteredChats = new RecordQuery(
        store, Record::Kind::Chat,
        [this](const Record *r) {
            return m_searchChat.isEmpty() || static_cast<const AiChat *>(r)->title().contains(
                                                 m_searchChat, Qt::CaseInsensitive);
        },
        [](const Record *a, const Record *b) {
            return static_cast<const AiChat *>(a)->updatedAt() >
                   static_cast<const AiChat *>(b)->updatedAt();
        },
        this);
}

void ChatListController::setSelectedChat(AiChat *chat)
{
    if (m_selectedChat == chat)
        return;
    m_selectedChat = chat;
    for (const auto &c : std::as_const(m_titleConnections))
        disconnect(c);
    // The first entry is the chat's own connection and a second, if present, its agent's;
    // updateNavigationTitle relies on this order when it trims the list to one.
    m_titleConnections.clear();
    if (chat)
        m_titleConnections.append(
            connect(chat, &AiChat::agentChanged, this, &ChatListController::updateNavigationTitle));
    updateNavigationTitle();
    emit selectedChatChanged();
}

void ChatListController::updateNavigationTitle()
{
    // Follow the selected chat's assistant and its name.
    while (m_titleConnections.size() > 1)
        disconnect(m_titleConnections.takeLast());
    Agent *agent = m_selectedChat ? m_selectedChat->agent() : nullptr;
    if (agent)
        m_titleConnections.append(
            connect(agent, &Agent::nameChanged, this, &ChatListController::updateNavigationTitle));
    const QString title =
        agent ? QStringLiteral("Tavix | ") + agent->name() : QStringLiteral("Tavix");
    if (title == m_navigationWindowTitle)
        return;
    m_navigationWindowTitle = title;
    emit navigationWindowTitleChanged();
}

void ChatListController::setEditingChat(AiChat *chat)
{
    if (m_editingChat == chat)
        return;
    m_editingChat = chat;
    emit editingChatChanged();
}

void ChatListController::setSearchChat(const QString &text)
{
    if (m_searchChat == text)
        return;
    m_searchChat = text;
    // Must follow the assignment, or the rows would be filtered by the old text.
    m_filteredChats->refresh();
    emit searchChatChanged();
}

AiChat *ChatListController::createChat(Agent *agent)
{
    auto *chat = new AiChat(QStringLiteral("New Chat"), QDateTime::currentDateTimeUtc());
    chat->setAgent(agent);
    m_store->insert(chat);
    m_store->save();
    setSelectedChat(chat);
    // Sent once the new chat is selected, so a view that scrolls does so in the right chat.
    emit scrollToTopRequested();
    return chat;
}

void ChatListController::save()
{
    m_store->save();
}

void ChatListController::deleteChats(const QList<int> &positions)
{
    // Resolve every position first: the list changes as chats go.
    QList<AiChat *> chats;
    const QList<Record *> &rows = m_filteredChats->records();
    for (int position : positions) {
        if (position < 0 || position >= rows.size())
            continue;
        auto *chat = static_cast<AiChat *>(rows.at(position));
        // A row named twice would otherwise have its chat removed twice.
        if (!chats.contains(chat))
            chats.append(chat);
    }
    // The chat being read stays open unless it is one of those deleted.
    const bool selectedGoes = m_selectedChat && chats.contains(m_selectedChat.data());
    // Stopped while the chats and messages still exist; the finishing half waits until they are
    // removed.
    m_answers->stopAnswersIn(chats);
    for (AiChat *chat : std::as_const(chats)) {
        // Copied first, so that removals can't change the list being walked.
        const QList<Message *> messages = chat->messages();
        for (Message *message : messages)
            m_store->remove(message);
        m_store->remove(chat);
        if (m_editingChat == chat)
            setEditingChat(nullptr);
    }
    m_answers->finishStoppedAnswers();
    // Rows stay in step with the store at once, so positions given next name live chats.
    m_filteredChats->refresh();
    // Decided before the removal, while the selected chat could still be compared with the list.
    if (selectedGoes)
        setSelectedChat(nullptr);
}
