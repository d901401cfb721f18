#include "records/DefaultAgent.h"
#include "records/ModelContainer.h"
#include "records/ModelContext.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>

#include <cstdio>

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
    engine.loadData(R"qml(
        import QtQuick
        Window {
            width: 920; height: 800; visible: true; title: "Tavix"
            color: Qt.rgba(41/255, 42/255, 47/255, 1)
            Text { anchors.centerIn: parent; color: "white"; text: "Tavix" }
        })qml");
    return app.exec();
}
