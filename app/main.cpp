#include "app/MirelApp.h"
#include "app/UnixSignals.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavix"));
    app.setDesktopFileName(QStringLiteral("tavix"));
    app.setWindowIcon(QIcon(QStringLiteral(":/tavix/icons/tavix.svg")));

    MirelApp::Options options = MirelApp::parse(app.arguments());
    // Headless pictures need no GPU.
    if (QGuiApplication::platformName() == QLatin1String("offscreen") &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    MirelApp mirel(options);
    QString error;
    switch (mirel.claimDataFolder(&error)) {
    case MirelApp::Claim::Owner:
        break;
    case MirelApp::Claim::HandedOff:
        return 0;
    case MirelApp::Claim::Failed:
        std::fprintf(stderr, "Tavix cannot start: %s\n", qPrintable(error));
        return 1;
    }
    if (!mirel.createContainer(&error)) {
        std::fprintf(stderr, "Could not create ModelContainer: %s\n", qPrintable(error));
        return 1;
    }
    if (!mirel.launch())
        return 1;
    UnixSignals unixSignals;
    QObject::connect(&unixSignals, &UnixSignals::received, &mirel, &MirelApp::quitNow);
    const int status = app.exec();
    // Whatever ended the app, unsaved work is never dropped silently.
    if (const QString problem = mirel.unsavedWork(); !problem.isEmpty()) {
        std::fprintf(stderr, "Tavix quit with changes it could not save: %s\n",
                     qPrintable(problem));
        return status == 0 ? 1 : status;
    }
    return status;
}
