/*
 * Two QObjects hold their state in plain members and offer it to QML as properties, while calls
 * coming from a view are counted or have their arguments stored for a test to compare later. A
 * write through a property emits its notify signal, but a direct C++ write to a member does not,
 * so bindings see it only after the signal is emitted by hand. The chat side also runs a live
 * query over the context it is given, and its search text decides which chats that query shows.
 */
#pragma once

// Small stand-ins with the property names of the account state and the chat controller, so
// the real views can be driven over a real store without the network or the backend.
#include "records/AiChat.h"
#include "records/ModelContext.h"
#include "records/RecordQuery.h"

#include <QObject>
#include <QUrl>
#include <QVariantList>

class FakeAuth : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString userName MEMBER userName NOTIFY changed)
    Q_PROPERTY(QString displayName MEMBER displayName NOTIFY changed)
    Q_PROPERTY(bool isAuthenticated MEMBER isAuthenticated NOTIFY changed)
    Q_PROPERTY(bool isLoading MEMBER isLoading NOTIFY changed)
    Q_PROPERTY(double currentBalance MEMBER currentBalance NOTIFY changed)
    Q_PROPERTY(QString version MEMBER version NOTIFY changed)
    Q_PROPERTY(bool hasVersion MEMBER hasVersion NOTIFY changed)
public:
    QString userName = QStringLiteral("User");
    QString displayName;
    bool isAuthenticated = true;
    bool isLoading = false;
    double currentBalance = 1234;
    QString version;
    bool hasVersion = false;
    int signIns = 0;
    int signOuts = 0;

    // Emits `changed` even when the value stays the same. All properties share that one signal, so
    // each binding on the object is evaluated again.
    void set(const char *name, const QVariant &value)
    {
        setProperty(name, value);
        emit changed();
    }
    Q_INVOKABLE void signInWithGoogle() { ++signIns; }
    Q_INVOKABLE void signOut() { ++signOuts; }
signals:
    void changed();
};

class FakeContent : public QObject {
    Q_OBJECT
    Q_PROPERTY(AiChat *selectedChat MEMBER selectedChat NOTIFY selectedChatChanged)
    Q_PROPERTY(AiChat *editingChat MEMBER editingChat NOTIFY editingChatChanged)
    Q_PROPERTY(QString searchChat READ searchChat WRITE setSearchChat NOTIFY searchChatChanged)
    Q_PROPERTY(QObject *selectedAgent MEMBER selectedAgent NOTIFY selectedAgentChanged)
    Q_PROPERTY(QString message MEMBER message NOTIFY messageChanged)
    Q_PROPERTY(QString isLoadingFor MEMBER isLoadingFor NOTIFY isLoadingForChanged)
    Q_PROPERTY(bool scrollToTopTrigger MEMBER scrollToTopTrigger NOTIFY scrollToTopTriggerChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imagesChanged)
    Q_PROPERTY(RecordQuery *filteredChats READ filteredChats CONSTANT)
public:
    explicit FakeContent(ModelContext *context)
    {
        // The query is given `this` as its parent, and its filter reads `m_search` through `this`.
        // Both casts below rely on the query being limited to records of the chat kind.
        m_chats = new RecordQuery(
            context, Record::Kind::Chat,
            [this](const Record *r) {
                // An empty search lets each chat through. Otherwise the title must contain the
                // text in either case: "ha" keeps "Alpha" and "Charlie".
                return m_search.isEmpty() || static_cast<const AiChat *>(r)->title().contains(
                                                 m_search, Qt::CaseInsensitive);
            },
            [](const Record *a, const Record *b) {
                return static_cast<const AiChat *>(a)->updatedAt() >
                       static_cast<const AiChat *>(b)->updatedAt();
            },
            this);
    }

    AiChat *selectedChat = nullptr;
    AiChat *editingChat = nullptr;
    QObject *selectedAgent = nullptr;
    QString message;
    QString isLoadingFor;
    bool scrollToTopTrigger = false;
    // Has no property of its own: after filling it directly, emit `imagesChanged` so that
    // `imageCount` is read again.
    QList<QByteArray> images;

    struct Sent {
        QString text;
        // Borrowed, not owned: compare it only while the agent is alive.
        QObject *agent;
        bool webSearch;
    };
    QList<Sent> sent;
    QList<QVariantList> deletions;
    int saves = 0;
    int stops = 0;

    QString searchChat() const { return m_search; }
    void setSearchChat(const QString &text)
    {
        // The text has to be set before the refresh, because the filter reads it then. The signal
        // comes last, so listeners find the list already narrowed.
        m_search = text;
        m_chats->refresh();
        emit searchChatChanged();
    }
    RecordQuery *filteredChats() const { return m_chats; }
    int imageCount() const { return int(images.size()); }
    // An index outside the list gives an empty array.
    Q_INVOKABLE QByteArray imageAt(int i) const { return images.value(i); }
    Q_INVOKABLE void removeImage(int i)
    {
        // `removeAt` needs a valid index. A stale one changes nothing and emits nothing.
        if (i >= 0 && i < images.size()) {
            images.removeAt(i);
            emit imagesChanged();
        }
    }
    Q_INVOKABLE void onSaveContext() { ++saves; }
    Q_INVOKABLE void onDeleteChats(const QVariantList &positions) { deletions.append(positions); }
    Q_INVOKABLE void onSendMessage(const QString &text, QObject *agent, bool webSearch)
    {
        sent.append({text, agent, webSearch});
    }
    Q_INVOKABLE void onStopGeneration() { ++stops; }
    // Both drop handlers refuse whatever they are given.
    Q_INVOKABLE bool onHandleDropUrls(const QList<QUrl> &) { return false; }
    Q_INVOKABLE bool onHandleDropData(const QByteArray &) { return false; }

signals:
    void selectedChatChanged();
    void editingChatChanged();
    void searchChatChanged();
    void selectedAgentChanged();
    void messageChanged();
    void isLoadingForChanged();
    void scrollToTopTriggerChanged();
    void imagesChanged();

private:
    QString m_search;
    RecordQuery *m_chats;
};
