// Streams a long answer from a loopback server through the real ChatCompletionsClient and
// chat window's controllers, and reports throughput, CPU time per chunk and peak memory. Run by
// hand:
//   build/bench/chat/bench_stream [chunks]
#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "records/AiChat.h"
#include "records/Message.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <ctime>
#include <future>
#include <thread>

namespace {
// Counts only the thread that calls it, so the server has to call it from its own thread. Time
// spent blocked on the socket adds nothing.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// User and system time of all threads together, the server's included; runAnswer takes the
// server's part off again.
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A high-water mark, in KiB on Linux. It does not fall again, so the figure after the second
// answer also covers the first.
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Serves one prepared response per connection, as fast as the socket takes it, on a thread
// of its own so that its work is not counted against the client's.
class LoopbackServer {
public:
    explicit LoopbackServer(QList<QByteArray> bodies) : m_bodies(std::move(bodies))
    {
        std::promise<quint16> port;
        m_port = port.get_future();
        // Started in the constructor's body, when the members run() uses are initialised, m_cpu
        // among them although it is declared after the thread. The promise can only be moved,
        // hence the mutable lambda.
        m_thread = std::thread([this, p = std::move(port)]() mutable { run(p); });
        // Blocks until the server is listening, so port() is valid as soon as the constructor
        // returns.
        m_portValue = m_port.get();
    }
    // Waits until run() has served its bodies or given up on a connection; a thread still joinable
    // at destruction would end the program.
    ~LoopbackServer() { m_thread.join(); }
    quint16 port() const { return m_portValue; }
    double cpuSeconds() const { return m_cpu.load(); }

private:
    void run(std::promise<quint16> &port)
    {
        // Created on this thread because Qt's sockets belong to the thread that makes them. No
        // event loop runs here, so the waitFor calls drive them.
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        port.set_value(server.serverPort());
        // Connections get the bodies in list order, so the requests must come in that order too.
        for (const QByteArray &body : std::as_const(m_bodies)) {
            if (!server.waitForNewConnection(60000))
                return;
            const double start = threadCpuSeconds();
            QTcpSocket *socket = server.nextPendingConnection();
            QByteArray request;
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(10000))
                request += socket->readAll();
            // The request body is not needed; drain what is there.
            socket->waitForReadyRead(50);
            socket->readAll();
            // No length is announced: closing the connection marks the end of the body.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                          "Connection: close\r\n\r\n");
            // Feeds 64 KiB at a time and pauses while more than 256 KiB is queued. The server
            // shares the process with the client, so a whole body copied into the socket's buffer
            // would show up in the peak memory.
            for (qsizetype i = 0; i < body.size(); i += 64 * 1024) {
                socket->write(body.mid(i, 64 * 1024));
                while (socket->bytesToWrite() > 256 * 1024)
                    socket->waitForBytesWritten(10000);
            }
            while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(10000)) {
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(10000);
            delete socket;
            // Only this thread writes the total, so a separate load and store lose nothing; the
            // atomic is for the reader on the main thread.
            m_cpu = m_cpu.load() + threadCpuSeconds() - start;
        }
    }

    QList<QByteArray> m_bodies;
    std::future<quint16> m_port;
    quint16 m_portValue = 0;
    std::thread m_thread;
    std::atomic<double> m_cpu{0};
};

// One server-sent event, ended by its blank line. The text goes into the JSON unescaped, so it
// must hold no quotes, backslashes or control characters.
QByteArray chunk(const QByteArray &text)
{
    return "data: {\"id\":\"gen-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
           "\"delta\":{\"content\":\"" +
           text + "\"}}]}\n\n";
}

QByteArray manyChunks(int count)
{
    QByteArray body;
    // An event with a five-character text such as "tok0 " takes 107 bytes. The three spare bytes
    // for each make room for the closing events from a few dozen chunks on, so the body is built
    // without growing again.
    body.reserve(qsizetype(count) * 110);
    for (int i = 0; i < count; ++i)
        body += chunk("tok" + QByteArray::number(i % 10) + " ");
    // The usage event has an empty choices list and reports one completion token per chunk.
    body += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":" +
            QByteArray::number(count) + "}}\n\ndata: [DONE]\n\n";
    return body;
}

QByteArray oneBigChunk(qsizetype bytes)
{
    return chunk(QByteArray(bytes, 'x')) + "data: [DONE]\n\n";
}

struct Result {
    double seconds;
    double clientCpu;
    qsizetype length;
};

struct Controllers {
    AnswerController &answers;
    ChatListController &chats;
    ComposerController &composer;
};

// Sends one message in the given chat and turns the event loop until its answer is booked. The
// time runs from the send to the booking, and the length is that of the content stored in the
// message.
Result runAnswer(const Controllers &view, AiChat *chat, double serverCpuBefore,
                 const LoopbackServer &server)
{
    view.chats.setSelectedChat(chat);
    bool booked = false;
    QString content;
    // Connected before sending, so the booking cannot be missed. It is disconnected below because
    // the lambda refers to locals of this call.
    auto connection =
        QObject::connect(&view.answers, &AnswerController::answerBooked, [&](Message *m) {
            booked = true;
            content = m->content();
        });
    const double cpu = processCpuSeconds();
    QElapsedTimer timer;
    timer.start();
    view.composer.send(QStringLiteral("Go"), nullptr, false);
    // The client and the controllers live on this thread, so they advance only while events are
    // processed here.
    while (!booked)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const double seconds = timer.nsecsElapsed() / 1e9;
    QObject::disconnect(connection);
    const double clientCpu = processCpuSeconds() - cpu - (server.cpuSeconds() - serverCpuBefore);
    // Let the loading mark clear before the next answer.
    while (view.answers.isAnswering())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return {seconds, clientCpu, content.size()};
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int chunks = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    const qsizetype bigBytes = 2 * 1024 * 1024;

    QTemporaryDir dir;
    QString error;
    auto container = StoreFile::open(dir.path(), &error);
    if (!container) {
        std::fprintf(stderr, "store: %s\n", qPrintable(error));
        return 1;
    }
    RecordStore *context = container->store();
    // The order matches the two runAnswer calls below: many small chunks first, then the single
    // big one.
    LoopbackServer server({manyChunks(chunks), oneBigChunk(bigBytes)});
    ChatCompletionsConfig config;
    config.apiKey = QStringLiteral("bench");
    config.baseUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port()));
    ChatCompletionsClient service(config);
    AnswerController answers(context, &service, nullptr);
    ChatListController chats(context, &answers);
    ComposerController composer(&chats, &answers, nullptr);
    answers.setResetDelay(10);
    const Controllers view{answers, chats, composer};

    // Taken after the prepared bodies were built, so their memory is already part of this
    // baseline.
    const long rssBefore = peakRssKb();
    std::printf("pieces shown 300 ms after arrival (the real delay); times include it\n");
    std::printf("peak RSS before streaming: %ld KiB\n", rssBefore);

    auto *first = new AiChat(QStringLiteral("Bench"), QDateTime::currentDateTimeUtc());
    context->insert(first);
    const Result many = runAnswer(view, first, 0, server);
    std::printf("%d chunks: %.3f s, %.0f chunks/s, client CPU %.2f us/chunk, answer %lld chars, "
                "peak RSS %ld KiB\n",
                chunks, many.seconds, chunks / many.seconds, many.clientCpu * 1e6 / chunks,
                qlonglong(many.length), peakRssKb());

    // A new chat, so the second request does not start from a conversation holding the first long
    // answer.
    auto *second = new AiChat(QStringLiteral("Bench 2"), QDateTime::currentDateTimeUtc());
    context->insert(second);
    // cpuSeconds() is a running total, so the second run needs its value from before the send; the
    // first run could pass 0.
    const double serverCpu = server.cpuSeconds();
    const Result big = runAnswer(view, second, serverCpu, server);
    std::printf("2 MB single answer: %.3f s, client CPU %.1f ms, answer %lld chars, "
                "peak RSS %ld KiB\n",
                big.seconds, big.clientCpu * 1e3, qlonglong(big.length), peakRssKb());
    return 0;
}
