// The yardstick for the app's start-up: an empty Qt Quick window that reports its first frame
// the same way the app does with --quit-after-first-frame.
#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // setGraphicsApi() has to run before the first QQuickWindow is constructed, so this choice
    // stands above the window. A backend named in QT_QUICK_BACKEND is left alone.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    QQuickWindow window;
    window.resize(920, 800);
    bool seen = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&seen] {
        // frameSwapped comes again for every later frame; only the first may print and start the
        // exit timer.
        if (seen)
            return;
        seen = true;
        std::printf("first-frame-epoch-ms=%lld\n", QDateTime::currentMSecsSinceEpoch());
        std::fflush(stdout);
        QTimer::singleShot(1000, [] {
            QFile status(QStringLiteral("/proc/self/status"));
            // Stays -1 when the status file cannot be read or has no VmRSS line.
            long rss = -1;
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    // "VmRSS:   51234 kB" loses its six-character label, is trimmed to "51234 kB"
                    // and yields 51234.
                    if (line.startsWith("VmRSS:"))
                        rss = line.mid(6).trimmed().split(' ').first().toLong();
                }
            }
            std::printf("idle-rss-kb=%ld\n", rss);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
    window.show();
    return app.exec();
}
