#pragma once

// The chat engine as the application builds it, over a store of its own: the SQLite store in
// a temporary folder, a loopback chat-completions server, the client pointed at it, an image
// loader without a disk cache (with the policy of which answer images load without a click,
// kept in a settings file in that folder) and the real controllers of the chat window (answers are
// booked with `meter`, none unless given).
#include "support/ScriptedServer.h"

#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "chat/RemoteImageLoader.h"
#include "chat/RemoteImagePolicy.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>

class ChatStack {
public:
    explicit ChatStack(UsageMeter *meter = nullptr)
        : server([this](const ScriptedServer::Request &request) {
              return request.json().value("stream").toBool() ? answer : title;
          })
    {
        QString error;
        store = StoreFile::open(dir.path(), &error);
        if (!store)
            qWarning("The store could not be opened: %s", qPrintable(error));
        ChatCompletionsConfig config;
        config.apiKey = QStringLiteral("sk-test");
        config.baseUrl = server.url();
        service = std::make_unique<ChatCompletionsClient>(config);
        imageLoader.setPolicy(&imagePolicy);
        if (store) {
            answers = std::make_unique<AnswerController>(store->store(), service.get(), meter);
            chatList = std::make_unique<ChatListController>(store->store(), answers.get());
            composer =
                std::make_unique<ComposerController>(chatList.get(), answers.get(), &imageLoader);
            // Shown pieces and the loading mark wait less; the order of events stays the same.
            answers->setPieceDelay(20);
            answers->setResetDelay(20);
        }
    }
    ~ChatStack()
    {
        // Open answers end before the controllers and the store go.
        if (answers)
            answers->stop();
        composer.reset();
        chatList.reset();
        answers.reset();
        service.reset();
        store.reset();
    }

    bool isValid() const { return dir.isValid() && answers; }
    RecordStore *context() const { return store->store(); }

    // A streamed answer of these pieces; `end` false leaves the stream open, as a server
    // still writing (dropConnections() cuts it).
    static ScriptedServer::Reply streamed(const QStringList &pieces, bool end = true)
    {
        QList<QByteArray> chunks;
        for (const QString &piece : pieces)
            chunks.append(ScriptedServer::delta(piece));
        if (end)
            chunks.append("[DONE]");
        ScriptedServer::Reply reply = ScriptedServer::events(ScriptedServer::sse(chunks));
        reply.close = end;
        return reply;
    }

    // Every prompt the user sent, oldest first.
    QList<Message *> prompts() const
    {
        QList<Message *> out;
        for (Message *message : context()->fetch<Message>())
            if (message->role() == Message::Role::User)
                out.append(message);
        std::sort(out.begin(), out.end(), [](const Message *a, const Message *b) {
            return a->createdAt() < b->createdAt();
        });
        return out;
    }

    // What the server answers: every stream with `answer`, every title request with `title`.
    ScriptedServer::Reply answer = streamed({QStringLiteral("Hello")});
    ScriptedServer::Reply title =
        ScriptedServer::status(200, "OK", ScriptedServer::titleAnswer(QStringLiteral("A Title")));

    QTemporaryDir dir; // made before and removed after everything in it
    std::unique_ptr<StoreFile> store;
    ScriptedServer server;
    std::unique_ptr<ChatCompletionsClient> service;
    RemoteImagePolicy imagePolicy{dir.filePath(QStringLiteral("tavix.conf"))};
    RemoteImageLoader imageLoader{QString()};
    std::unique_ptr<AnswerController> answers;
    std::unique_ptr<ChatListController> chatList;
    std::unique_ptr<ComposerController> composer;
};
