#pragma once

#include "chat/ChatCompletionsClient.h"
#include "records/Agent.h"
#include "records/AiChat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class Message;
class RecordStore;
class QMimeData;
class RecordQuery;
class AnswerBookings;
class UsageMeter;
class AnswerRun;
struct Lifeline;

// The chat controller: owns the chat window's state and everything between the user pressing
// send and the answer being stored and handed to metering. Lives on the main thread; the
// chat window binds to its properties and calls its operations.
//
// Record identities the window compares against (isLoadingFor, hoveredMessageID,
// openedAnnotationsFor, textCopiedId, lastErrorMessageId) are a record's idText (upper-case
// UUID); the empty string means none.
class ChatController : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("records/Agent.h")
    Q_MOC_INCLUDE("records/AiChat.h")
    Q_MOC_INCLUDE("records/Message.h")
    Q_MOC_INCLUDE("records/RecordQuery.h")
    Q_PROPERTY(
        AiChat *selectedChat READ selectedChat WRITE setSelectedChat NOTIFY selectedChatChanged)
    Q_PROPERTY(AiChat *editingChat READ editingChat WRITE setEditingChat NOTIFY editingChatChanged)
    Q_PROPERTY(QString searchChat READ searchChat WRITE setSearchChat NOTIFY searchChatChanged)
    Q_PROPERTY(
        Agent *selectedAgent READ selectedAgent WRITE setSelectedAgent NOTIFY selectedAgentChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(
        QString isLoadingFor READ isLoadingFor WRITE setIsLoadingFor NOTIFY isLoadingForChanged)
    Q_PROPERTY(QString hoveredMessageID READ hoveredMessageID WRITE setHoveredMessageID NOTIFY
                   hoveredMessageIDChanged)
    Q_PROPERTY(QString openedAnnotationsFor READ openedAnnotationsFor WRITE setOpenedAnnotationsFor
                   NOTIFY openedAnnotationsForChanged)
    Q_PROPERTY(
        QString textCopiedId READ textCopiedId WRITE setTextCopiedId NOTIFY textCopiedIdChanged)
    Q_PROPERTY(bool scrollToTopTrigger READ scrollToTopTrigger WRITE setScrollToTopTrigger NOTIFY
                   scrollToTopTriggerChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imagesDataChanged)
    Q_PROPERTY(RecordQuery *filteredChats READ filteredChats CONSTANT)
    Q_PROPERTY(QString navigationWindowTitle READ navigationWindowTitle NOTIFY
                   navigationWindowTitleChanged)
    Q_PROPERTY(QString lastErrorMessageId READ lastErrorMessageId NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastErrorText READ lastErrorText NOTIFY lastErrorChanged)
public:
    ChatController(RecordStore *context, ChatCompletionsClient *service, UsageMeter *meter,
                   QObject *parent = nullptr);
    ~ChatController() override;

    // How long a streamed piece waits before it is shown, and how long the loading mark stays
    // after an answer ended. Tests shorten them.
    void setPieceDelay(int ms) { m_pieceDelay = ms; }
    void setResetDelay(int ms) { m_resetDelay = ms; }

    AiChat *selectedChat() const { return m_selectedChat; }
    void setSelectedChat(AiChat *chat);
    AiChat *editingChat() const { return m_editingChat; }
    void setEditingChat(AiChat *chat);
    QString searchChat() const { return m_searchChat; }
    void setSearchChat(const QString &text);
    Agent *selectedAgent() const { return m_selectedAgent; }
    void setSelectedAgent(Agent *agent);
    QString message() const { return m_message; }
    void setMessage(const QString &text);
    QString isLoadingFor() const { return m_isLoadingFor; }
    void setIsLoadingFor(const QString &id);
    QString hoveredMessageID() const { return m_hoveredMessageID; }
    void setHoveredMessageID(const QString &id);
    QString openedAnnotationsFor() const { return m_openedAnnotationsFor; }
    void setOpenedAnnotationsFor(const QString &id);
    QString textCopiedId() const { return m_textCopiedId; }
    void setTextCopiedId(const QString &id);
    bool scrollToTopTrigger() const { return m_scrollToTopTrigger; }
    void setScrollToTopTrigger(bool value);

    // Images attached to the next prompt, as dropped (bytes unchanged).
    QList<QByteArray> imagesData() const { return m_imagesData; }
    void setImagesData(const QList<QByteArray> &images);
    int imageCount() const { return int(m_imagesData.size()); }
    Q_INVOKABLE QByteArray imageAt(int index) const { return m_imagesData.value(index); }
    Q_INVOKABLE void removeImage(int index);

    RecordQuery *filteredChats() const { return m_filteredChats; }
    QString navigationWindowTitle() const { return m_navigationWindowTitle; }
    QString lastErrorMessageId() const { return m_lastErrorMessageId; }
    QString lastErrorText() const { return m_lastErrorText; }

    Q_INVOKABLE void onSaveContext();
    // Deletes the chats at these rows of filteredChats, with their messages.
    Q_INVOKABLE void onDeleteChats(const QList<int> &positions);
    Q_INVOKABLE void onSendMessage(const QString &text, Agent *agent, bool webSearch);
    Q_INVOKABLE void onStopGeneration();

    // Ends every answer still under way at once, because the app quits or the user signs out
    // (`why` says which, under the answer): the text that arrived is kept, the answer saved,
    // marked as stopped and handed to metering, without waiting for its title. Then waits up
    // to waitMs for metering to confirm; an answer it could not confirm stays in the journal
    // and is booked at the next start. True when every booking was confirmed.
    bool stopAllAnswers(const QString &why, int waitMs);
    // Finishes what the last run left in the journal: an answer that was still arriving when
    // the app was killed keeps the text that reached the journal, is marked as interrupted
    // and booked at its estimate; an answer saved but not confirmed as booked is handed to
    // metering again (which charges an answer once). Call once at start, before any send.
    void recoverInterruptedAnswers();
    // Answers handed to metering that it has not confirmed yet.
    int unconfirmedBookings() const;

    // Takes the first image of a drop: image data, or a local image file (read in the
    // background). Anything else is refused and nothing is attached; so is an image over the
    // size limit (AImage::maxDataBytes), with attachmentRefused saying why.
    bool onHandleDrop(const QMimeData *mime);
    Q_INVOKABLE bool onHandleDropUrls(const QList<QUrl> &urls);
    Q_INVOKABLE bool onHandleDropData(const QByteArray &data);
    // Fetches an image a browser dragged by its address (RemoteImageLoader's rules) and
    // attaches it; a fetch that fails or brings no image is refused with the reason.
    bool onHandleDropWebImage(const QUrl &url);

signals:
    void selectedChatChanged();
    void editingChatChanged();
    void searchChatChanged();
    void selectedAgentChanged();
    void messageChanged();
    void isLoadingForChanged();
    void hoveredMessageIDChanged();
    void openedAnnotationsForChanged();
    void textCopiedIdChanged();
    void scrollToTopTriggerChanged();
    void imagesDataChanged();
    void navigationWindowTitleChanged();
    void lastErrorChanged();
    // An answer's token counts were fixed and handed to metering.
    void answerBooked(Message *answer);
    // Metering has confirmed (or finally refused) every answer handed to it.
    void bookingsConfirmed();
    // An image was not attached; the reason is meant for the user.
    void attachmentRefused(const QString &reason);

private:
    using Run = std::shared_ptr<AnswerRun>;
    void startAnswer(AiChat *chat, Message *prompt, Message *answer, bool webSearch);
    void startTitle(const Run &run, const QString &text, std::pair<qint64, qint64> estimate);
    void streamCompleted(const Run &run, const std::optional<ChatCompletionsError> &error);
    void finish(Run run); // by value: callers may pass m_current, which it clears
    // Settles the run once its pieces are in, and books it once its title is in too: on the
    // next turn of the loop, or at once.
    void continueFinishing(const Run &run, bool bookNow = false);
    void settle(const Run &run);
    void book(const Run &run);
    void writeJournal(const Run &run);
    void setLastError(const QString &messageId, const QString &text);
    bool attach(const QByteArray &data, const QString &name = {});
    void setText(QString &field, const QString &value, void (ChatController::*changed)());
    void updateNavigationTitle();

    RecordStore *m_context;
    ChatCompletionsClient *m_service;
    RecordQuery *m_filteredChats;
    std::shared_ptr<Lifeline> m_lifeline;

    QPointer<AiChat> m_selectedChat;
    QPointer<AiChat> m_editingChat;
    QPointer<Agent> m_selectedAgent;
    QString m_searchChat;
    QString m_message;
    QString m_isLoadingFor;
    QString m_hoveredMessageID;
    QString m_openedAnnotationsFor;
    QString m_textCopiedId;
    bool m_scrollToTopTrigger = false;
    QList<QByteArray> m_imagesData;
    QString m_navigationWindowTitle = QStringLiteral("Tavix");
    QList<QMetaObject::Connection> m_titleConnections;
    QString m_lastErrorMessageId;
    QString m_lastErrorText;

    Run m_streaming;   // owns isLoadingFor and the stream handle until reset or Stop
    Run m_current;     // the answer not yet taken for booking
    QList<Run> m_runs; // every answer not yet booked
    AnswerBookings *m_bookings;
    int m_pieceDelay = 300;
    int m_resetDelay = 1000;
};
