#include "records/DefaultAgent.h"
#include "records/ModelContainer.h"
#include "records/ModelContext.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavix"));

    QString error;
    auto container = ModelContainer::open(ModelContainer::dataFolder(app.arguments()), &error);
    if (!container) {
        std::fprintf(stderr, "Could not create ModelContainer: %s\n", qPrintable(error));
        return 1;
    }
    ensureDefaultAgent(container->mainContext());

    QQmlApplicationEngine engine;
    // Qt 6.4 does not search the resource prefix for modules by itself.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData(R"qml(
        import QtQuick
        import Tavix
        Window {
            width: 920; height: 800; visible: true; title: "Tavix"
            MainView { anchors.fill: parent }
        })qml", QUrl(QStringLiteral("qrc:/tavix/main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
