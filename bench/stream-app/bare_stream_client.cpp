// The yardstick: the least a program can do to read the same answer stream. Posts one
// streamed request and reads the body until the server closes it, doing nothing with it;
// then idles until it is ended, so the server can measure it idle too.
//   bare_stream_client URL
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QString::fromLocal8Bit(argv[1])));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply *reply = network.post(request, R"({"stream":true,"messages":[]})");
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { reply->readAll(); });
    return app.exec();
}
