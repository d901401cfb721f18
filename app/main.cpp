#include "app/AppLog.h"
#include "app/CursorBlink.h"
#include "app/PrivateFiles.h"
#include "app/StartupProblem.h"
#include "app/StoreOpening.h"
#include "app/TavixApp.h"
#include "app/UnixSignals.h"
#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"

#include <QGuiApplication>
#include <QIcon>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <QDir>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <QDebug>

namespace {
// Whether OpenGL here is drawn by the CPU (Mesa's llvmpipe, softpipe or swrast: no GPU, as on
// most virtual machines and remote desktops). Qt Quick's own software renderer redraws only
// what changed and costs a fraction of that; a GPU is better used through OpenGL.
bool openGLIsSoftware()
{
    // Without a GPU render node there is no GPU driver, so OpenGL can only be drawn by the CPU;
    // that answer costs nothing, where asking OpenGL itself costs tens of milliseconds.
    if (QDir(QStringLiteral("/dev/dri"))
            .entryList({QStringLiteral("renderD*")}, QDir::System)
            .isEmpty())
        return true;
    QOffscreenSurface surface;
    surface.create();
    QOpenGLContext context;
    if (!context.create() || !context.makeCurrent(&surface))
        return true; // no usable OpenGL at all
    const auto *renderer =
        reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    const QByteArray name = QByteArray(renderer).toLower();
    context.doneCurrent();
    return name.contains("llvmpipe") || name.contains("softpipe") || name.contains("swrast") ||
           name.contains("software");
}
// A message written to follow "Tavix cannot start:", as a text of its own.
QString sentence(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}
} // namespace

Q_IMPORT_QML_PLUGIN(TavixPlugin)

int main(int argc, char *argv[])
{
    // Before Qt or any library makes a file (the QML cache, the store, the lock) or a thread.
    PrivateFiles::restrictNewFiles();
    // The key is taken out of the environment before any child (xdg-open and the browser
    // behind a link) could be handed it.
    const QString environmentKey = ChatCompletionsConfig::takeEnvironmentKey();

    QGuiApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tavix"));
    app.setDesktopFileName(QStringLiteral("tavix"));
    app.setWindowIcon(QIcon(QStringLiteral(":/tavix/icons/tavix.svg")));

    TavixApp::Options options = TavixApp::parse(app.arguments());
    options.environmentKey = environmentKey;
    // Headless pictures need no GPU; without one, Qt Quick's software renderer is cheaper than
    // OpenGL drawn by the CPU. QT_QUICK_BACKEND and QSG_RHI_BACKEND keep the user's choice.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") &&
        qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND") &&
        (QGuiApplication::platformName() == QLatin1String("offscreen") || openGLIsSoftware()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

    TavixApp tavixApp(options);
    QString error;
    switch (tavixApp.claimDataFolder(&error)) {
    case TavixApp::Claim::Owner:
        break;
    case TavixApp::Claim::HandedOff:
        return 0;
    case TavixApp::Claim::Failed:
        qCCritical(lcApp).noquote() << "Tavix cannot start:" << error;
        StartupProblem{QCoreApplication::translate("main", "Tavix Cannot Use Its Data Folder"),
                       sentence(error),
                       {{QStringLiteral("quit"), QCoreApplication::translate("main", "Quit")}}}
            .ask(options.screenshot);
        return 1;
    }
    if (!openStoreAsking(tavixApp, options.dataFolder, options.screenshot))
        return 1;
    if (!tavixApp.launch())
        return 1;
    UnixSignals unixSignals;
    CursorBlink cursorBlink;
    QObject::connect(tavixApp.answers(), &AnswerController::isLoadingForChanged, &cursorBlink, [&] {
        if (!tavixApp.answers()->isLoadingFor().isEmpty())
            cursorBlink.rest();
    });
    QObject::connect(&unixSignals, &UnixSignals::received, &tavixApp, &TavixApp::quitNow);
    const int status = app.exec();
    // Whatever ended the app, unsaved work is never dropped silently.
    if (const QString problem = tavixApp.unsavedWork(); !problem.isEmpty()) {
        qCCritical(lcApp).noquote() << "Tavix quit with changes it could not save:" << problem;
        return status == 0 ? 1 : status;
    }
    return status;
}
