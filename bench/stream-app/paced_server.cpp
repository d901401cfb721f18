// A loopback chat-completions server that streams one answer at a model's pace and measures
// the CPU of the process reading it, from that process's own /proc/PID/stat ticks:
//   paced_server --pid-file FILE [--pieces N] [--rate PER_SECOND] [--idle SECONDS]
// Prints "port=N" once listening. When a streamed request arrives it reads the reader's PID
// from FILE, streams the answer, waits two seconds for the reader to settle, measures it
// idle, prints the figures and exits. Title requests get a short title at once.
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {
// A realistic answer: prose, a list, a code block and a table, about 2.6 KB.
QString answerText()
{
    return QStringLiteral(
        "Here is a short guide to reading a file line by line in C++, with the points that "
        "usually trip people up.\n\n"
        "## The basic loop\n\n"
        "Open the file with `std::ifstream` and read with `std::getline`, which strips the "
        "line break and stops cleanly at the end of the file:\n\n"
        "```cpp\n#include <fstream>\n#include <iostream>\n#include <string>\n\n"
        "int main()\n{\n    std::ifstream in(\"notes.txt\");\n    if (!in) {\n"
        "        std::cerr << \"cannot open notes.txt\\n\";\n        return 1;\n    }\n"
        "    std::string line;\n    int count = 0;\n    while (std::getline(in, line))\n"
        "        ++count;\n    std::cout << count << \" lines\\n\";\n}\n```\n\n"
        "## Things to watch\n\n"
        "1. **Check the stream**, not `eof()`: looping on `!in.eof()` reads the last line twice "
        "when the file ends with a line break.\n"
        "2. Files written on Windows end their lines with `\\r\\n`; `getline` keeps the `\\r`, "
        "so trim it when you compare lines.\n"
        "3. For large files, reserve nothing and keep one `std::string` outside the loop: it "
        "reuses its buffer.\n"
        "4. Text encodings are your job: `getline` works on bytes.\n\n"
        "## Which tool for which job\n\n"
        "| Task | Tool | Notes |\n|---|---|---|\n"
        "| Lines of text | `std::getline` | simplest, fast enough |\n"
        "| Whole file | `std::istreambuf_iterator` | one allocation |\n"
        "| Huge files | `mmap` | no copies, platform specific |\n"
        "| Binary records | `read()` | fixed sizes |\n\n"
        "## Reading numbers\n\n"
        "When each line holds values, parse them with a `std::istringstream` per line, or with "
        "`std::from_chars` when speed matters: it neither allocates nor depends on the locale, "
        "and it reports exactly where a number ends, so a malformed line is easy to spot and to "
        "report with its line number.\n\n"
        "> Keep error handling close to the read: a message that names the file and the line "
        "saves a lot of guessing later.\n\n"
        "## Files that change while you read\n\n"
        "Log files grow while a program reads them. Reading to the end and then waiting for "
        "more is what `tail -f` does: remember the position with `tellg`, clear the stream's "
        "error flags with `clear()` once it reaches the end, sleep briefly, and read again from "
        "the same position. If the file is replaced rather than appended to, as log rotation "
        "does, compare the file's identity now and then and reopen it when it changes.\n\n"
        "If you tell me more about the file (its size, its encoding, whether lines can be very "
        "long), I can suggest the best fit and show how to handle errors in each case. A last "
        "tip: measure before you optimise, since most programs spend their time elsewhere, "
        "and the simple loop above reads hundreds of megabytes a second on a normal disk.\n");
}

// User and system CPU time the process has used since it started, in clock ticks, or -1 when its
// stat file cannot be read or is too short. Callers subtract two readings to get the cost of a
// span.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // In "42 (my app) S 1 ..." the text after the last ')' and its space starts at "S", the third
    // field of the line. Index 11 is therefore field 14 and index 12 field 15.
    const QByteArray line = stat.readAll();
    // Fields after the command name (which may hold spaces) start past the last ')'.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong(); // utime + stime
}

// Wraps one piece as a server-sent event. The blank line ends the event, and compact JSON escapes
// the line breaks inside the piece, so the payload stays on its single data line.
QByteArray chunk(const QString &piece)
{
    const QJsonObject delta{{"content", piece}};
    const QJsonObject choice{{"index", 0}, {"delta", delta}};
    const QJsonObject object{
        {"id", "bench"}, {"object", "chat.completion.chunk"}, {"choices", QJsonArray{choice}}};
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QString pidFile;
    int pieces = 437;
    double rate = 50;
    int idleSeconds = 5;
    const QStringList args = app.arguments();
    // Options are read in pairs: an unknown name is skipped along with its value, and a last name
    // without a value is ignored. A value that is not a number becomes 0, which the check below
    // rejects for the pieces and the rate.
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--pid-file")
            pidFile = args[i + 1];
        else if (args[i] == "--pieces")
            pieces = args[i + 1].toInt();
        else if (args[i] == "--rate")
            rate = args[i + 1].toDouble();
        else if (args[i] == "--idle")
            idleSeconds = args[i + 1].toInt();
    }
    if (pidFile.isEmpty() || pieces <= 0 || rate <= 0) {
        std::fprintf(stderr, "usage: paced_server --pid-file FILE [--pieces N] [--rate R] "
                             "[--idle S]\n");
        return 2;
    }

    // The answer cut into `pieces` pieces of nearly equal length.
    const QString text = answerText();
    QStringList parts;
    // Each piece ends exactly where the next begins, so no character is lost or repeated, and
    // lengths differ by at most one: 10 characters in 3 pieces are cut at 0, 3, 6 and 10, giving
    // 3, 3 and 4. More pieces than characters leave some of them empty.
    for (int i = 0; i < pieces; ++i)
        parts.append(text.mid(text.size() * i / pieces,
                              text.size() * (i + 1) / pieces - text.size() * i / pieces));

    // No port is given, so the system picks a free one. The printed line is the way to learn it,
    // and it is flushed because output to a pipe would otherwise sit in the buffer.
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return 1;
    std::printf("port=%d\n", server.serverPort());
    std::fflush(stdout);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);

    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *socket = server.nextPendingConnection();
        // A request can arrive over several reads, so its bytes gather in a heap buffer that
        // outlives this handler and is freed once the request is whole.
        auto *request = new QByteArray;
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
            request->append(socket->readAll());
            const qsizetype headerEnd = request->indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            // Lower case lets the header name match however the client writes it. 15 is the length
            // of "content-length:", and the value runs to the next '\r'; as the last header it has
            // none, the computed length turns negative and mid() takes the rest. Without the
            // header the body counts as empty.
            const QByteArray head = request->left(headerEnd).toLower();
            const qsizetype lengthAt = head.indexOf("content-length:");
            const qsizetype length =
                lengthAt < 0 ? 0
                             : head.mid(lengthAt + 15, head.indexOf('\r', lengthAt) - lengthAt - 15)
                                   .trimmed()
                                   .toLongLong();
            // The 4 is the blank line after the headers: with headerEnd at 120 and a length of
            // 300, nothing is parsed until 424 bytes are there.
            if (request->size() < headerEnd + 4 + length)
                return;
            const QJsonObject body =
                QJsonDocument::fromJson(request->mid(headerEnd + 4, length)).object();
            // The buffer goes and readyRead is disconnected together, since one more read would
            // append to freed memory. The body has already been parsed out of it.
            delete request;
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            // A request without "stream": true gets its whole answer here and does not end the
            // run; the server goes on listening for the streamed one.
            if (!body.value("stream").toBool()) {
                const QByteArray title =
                    R"({"choices":[{"message":{"content":"Reading files"}}],"usage":{"prompt_tokens":10,"completion_tokens":2}})";
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              QByteArray::number(title.size()) + "\r\nConnection: close\r\n\r\n" +
                              title);
                // Closes only after the bytes still queued have been written, so the title is not
                // cut short.
                socket->disconnectFromHost();
                return;
            }
            // The PID is read now rather than at start-up, so the file can be written after this
            // server is already running. A missing file or one without a number gives 0: the
            // answer is still streamed, but the run ends with exit code 1.
            QFile file(pidFile);
            const qint64 pid =
                file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
            // No Content-Length is sent, so the closing of the connection marks the end of the
            // body.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                          "Connection: close\r\n\r\n");
            auto *timer = new QTimer(socket);
            // A coarse timer may be off by about five percent, which would blur the pace.
            timer->setTimerType(Qt::PreciseTimer);
            // Whole milliseconds: a rate of 50 gives 20 ms, so 437 pieces and the closing tick
            // take about 8.8 s. A rate of 30 gives 33 ms, slightly faster than asked, and a rate
            // above 1000 gives 0, which fires as fast as the loop turns.
            timer->setInterval(int(1000 / rate));
            // The tick handler holds copies and cannot change them, so the position and the clock
            // live on the heap and are reached through copied pointers.
            auto *next = new int(0);
            auto *clock = new QElapsedTimer;
            // Baseline for the streaming figure, taken before the first piece goes out; the
            // reader's start-up cost is already in it and drops out of the difference.
            const qint64 startTicks = cpuTicks(pid);
            const qint64 startEpochMs = QDateTime::currentMSecsSinceEpoch();
            clock->start();
            // Captured by value because the handler that creates this one has returned before the
            // first tick; app alone is a reference, as it lives in main().
            QObject::connect(timer, &QTimer::timeout, socket, [=, &app] {
                if (*next < parts.size()) {
                    socket->write(chunk(parts.at((*next)++)));
                    return;
                }
                // Reached one tick after the last piece. The timer must stop first, or this
                // closing part would run again on the next tick.
                timer->stop();
                socket->write("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":900,"
                              "\"completion_tokens\":640}}\n\ndata: [DONE]\n\n");
                socket->disconnectFromHost();
                const qint64 endEpochMs = QDateTime::currentMSecsSinceEpoch();
                const double streamSeconds = clock->elapsed() / 1000.0;
                // Work the reader still does on the last pieces after this reading falls into the
                // two-second pause and is counted in neither figure.
                const qint64 streamTicks = cpuTicks(pid) - startTicks;
                // Let the reader finish the answer (delayed appends, loading mark), then
                // watch it idle.
                QTimer::singleShot(2000, [=, &app] {
                    const qint64 idleStart = cpuTicks(pid);
                    QTimer::singleShot(idleSeconds * 1000, [=, &app] {
                        const qint64 idleTicks = cpuTicks(pid) - idleStart;
                        // The bytes are those of the answer text alone, without the JSON and event
                        // framing around each piece.
                        std::printf("pieces=%lld bytes=%lld\n", qlonglong(parts.size()),
                                    qlonglong(text.toUtf8().size()));
                        std::printf("stream-start-epoch-ms=%lld stream-end-epoch-ms=%lld\n",
                                    qlonglong(startEpochMs), qlonglong(endEpochMs));
                        // Ticks become CPU seconds, then a share of one core: 88 ticks at 100 per
                        // second are 0.88 s, which over 8.80 s gives 0.100.
                        std::printf("stream-seconds=%.2f stream-ticks=%lld stream-core=%.3f\n",
                                    streamSeconds, qlonglong(streamTicks),
                                    double(streamTicks) / ticksPerSecond / streamSeconds);
                        std::printf("idle-seconds=%d idle-ticks=%lld idle-core=%.4f\n", idleSeconds,
                                    qlonglong(idleTicks),
                                    double(idleTicks) / ticksPerSecond / idleSeconds);
                        std::fflush(stdout);
                        // Fails when no PID was read, or when a reader that was measured at the
                        // start had gone by the end: its second reading is then -1 and the
                        // difference falls below zero.
                        app.exit(pid > 0 && streamTicks >= 0 ? 0 : 1);
                    });
                });
            });
            timer->start();
        });
    });
    return app.exec();
}
