#pragma once

// The chat engine as the application builds it, over a store of its own: the SQLite store in
// a temporary folder, a loopback chat-completions server, the OpenRouter client pointed at it
// and the real chat controller.
#include "support/ScriptedServer.h"

#include "chat/ChatCompletionsClient.h"
#include "chat/ChatController.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QTemporaryDir>

#include <algorithm>
#include <memory>

class ChatStack {
public:
    ChatStack()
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
        if (store)
            controller = std::make_unique<ChatController>(store->store(), service.get(), nullptr);
        if (controller) {
            // Shown pieces and the loading mark wait less; the order of events stays the same.
            controller->setPieceDelay(20);
            controller->setResetDelay(20);
        }
    }
    ~ChatStack()
    {
        // Open answers end before the controller and the store go.
        if (controller)
            controller->onStopGeneration();
        controller.reset();
        service.reset();
        store.reset();
    }

    bool isValid() const { return dir.isValid() && controller; }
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
    std::unique_ptr<ChatController> controller;
};
