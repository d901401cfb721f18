#include "app/MirelApp.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavix"));
    app.setDesktopFileName(QStringLiteral("tavix"));

    MirelApp::Options options = MirelApp::parse(app.arguments());
    // Headless pictures need no GPU.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")
        && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    MirelApp mirel(options);
    QString error;
    if (!mirel.createContainer(&error)) {
        std::fprintf(stderr, "Could not create ModelContainer: %s\n", qPrintable(error));
        return 1;
    }
    if (!mirel.launch())
        return mirel.mainWindow() ? 1 : 0;
    return app.exec();
}
