/*
 * Plays canned HTTP replies over a real loopback socket, so that a client meets exact byte
 * boundaries and delays. A new connection gets a buffer in accept(), which gathers bytes until one
 * whole request is there, records it and asks the handler for a Reply; play() then writes the
 * steps in order. The static builders make replies and JSON bodies in the chat-completions shape.
 * Everything runs on signals and timers, so the creating thread needs a running event loop.
 */
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>

// A loopback HTTP server that answers each request with scripted bytes: written in steps,
// with pauses, split wherever the script says. Runs on the thread that creates it.
class ScriptedServer : public QObject {
public:
    struct Request {
        QByteArray method;
        QByteArray path;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };
    struct Step {
        QByteArray bytes;
        int pauseMs = 0; // before these bytes are written
    };
    struct Reply {
        QList<Step> steps;
        bool close = true; // close when done; false leaves the client waiting
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit ScriptedServer(Handler handler) : m_handler(std::move(handler))
    {
        // No port is given, so the system picks a free one, and url() reads it back.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                accept(socket);
        });
    }

    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    QList<Request> requests() const { return m_requests; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Cuts every connection still open (replies that leave the client waiting), as a server
    // that goes away would.
    void dropConnections()
    {
        // Accepted sockets are children of the QTcpServer, so no list of them is kept. Their
        // deletion is deferred, which keeps the pointers valid during the loop.
        for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
            socket->abort();
    }

    // A 200 response of server-sent events, its body cut into pieces of `piece` bytes.
    static Reply events(const QByteArray &body, int piece = 0, int pauseMs = 0)
    {
        Reply reply;
        // There is no Content-Length: the body ends with the connection, so a reply with close
        // false reads as a stream still being written.
        reply.steps.append({"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                            "Connection: close\r\n\r\n"});
        // Zero means uncut: the oversized piece makes the loop run once. With a piece of 4, a body
        // of 10 bytes becomes steps of 4, 4 and 2 bytes.
        if (piece <= 0)
            piece = int(body.size()) + 1;
        for (qsizetype i = 0; i < body.size(); i += piece)
            reply.steps.append({body.mid(i, piece), pauseMs});
        return reply;
    }
    // A complete response with a length.
    static Reply status(int code, const QByteArray &reason, const QByteArray &body,
                        const QByteArray &type = "application/json")
    {
        return Reply{{{"HTTP/1.1 " + QByteArray::number(code) + " " + reason +
                       "\r\nContent-Type: " + type + "\r\nContent-Length: " +
                       QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body}},
                     true};
    }
    // "data: <json>\n\n" for each chunk.
    static QByteArray sse(const QList<QByteArray> &chunks)
    {
        QByteArray out;
        for (const QByteArray &c : chunks)
            out += "data: " + c + "\n\n";
        return out;
    }
    static QByteArray delta(const QString &text)
    {
        QJsonObject d{{"content", text}};
        QJsonObject choice{{"index", 0}, {"delta", d}};
        return QJsonDocument(QJsonObject{{"choices", QJsonArray{choice}}})
            .toJson(QJsonDocument::Compact);
    }
    // The delta stays an empty object without text, so the choices array keeps its shape.
    static QByteArray usage(qint64 prompt, qint64 completion, const QString &text = {})
    {
        QJsonObject o{
            {"usage", QJsonObject{{"prompt_tokens", prompt}, {"completion_tokens", completion}}}};
        QJsonObject d;
        if (!text.isEmpty())
            d.insert("content", text);
        o.insert("choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", d}}});
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }
    static QByteArray titleAnswer(const QString &content, int prompt = -1, int completion = -1)
    {
        QJsonObject o{
            {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"role", "assistant"},
                                                                       {"content", content}}}}}}};
        if (prompt >= 0)
            o.insert("usage",
                     QJsonObject{{"prompt_tokens", prompt}, {"completion_tokens", completion}});
        return QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

private:
    struct Connection {
        QByteArray buffer;
        bool answered = false;
    };

    void accept(QTcpSocket *socket)
    {
        auto state = std::make_shared<Connection>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, state] {
            state->buffer += socket->readAll();
            // A connection is answered once; later bytes are only buffered.
            if (state->answered)
                return;
            const qsizetype end = state->buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Request request;
            // Splitting at the line feed leaves a carriage return on the lines, which trimmed()
            // removes below.
            const QList<QByteArray> lines = state->buffer.left(end).split('\n');
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            request.method = first.value(0);
            request.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0)
                    request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                           lines[i].mid(colon + 1).trimmed());
            }
            // A missing header reads as 0, so a request without a body is answered as soon as its
            // headers end.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            // The 4 counts the blank line. With headers ending at 120 and a length of 50, the
            // answer waits for 174 bytes.
            if (state->buffer.size() < end + 4 + length)
                return;
            request.body = state->buffer.mid(end + 4, length);
            state->answered = true;
            m_requests.append(request);
            play(socket, m_handler(request), 0);
        });
    }

    // Writes the steps from index on. A step with a pause goes to a timer and ends this call; the
    // timer writes it and calls play() for the next one. The lambda copies the reply, since the
    // reference may not outlive the caller, and a destroyed socket cancels the timer.
    void play(QTcpSocket *socket, const Reply &reply, int index)
    {
        for (; index < reply.steps.size(); ++index) {
            const Step &step = reply.steps.at(index);
            if (step.pauseMs > 0) {
                QTimer::singleShot(step.pauseMs, socket, [this, socket, reply, index] {
                    if (socket->state() != QAbstractSocket::ConnectedState)
                        return;
                    socket->write(reply.steps.at(index).bytes);
                    // Sends this step now; otherwise it could stay buffered and leave together
                    // with the next.
                    socket->flush();
                    play(socket, reply, index + 1);
                });
                return;
            }
            socket->write(step.bytes);
            socket->flush();
        }
        // disconnectFromHost() still sends what is waiting to be written before it closes.
        if (reply.close)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};
