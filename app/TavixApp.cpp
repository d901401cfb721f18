#include "app/TavixApp.h"

#include "account/AccountController.h"
#include "account/BackendSetup.h"
#include "account/BalanceMeter.h"
#include "account/GoogleSignIn.h"
#include "account/KeychainSecretStore.h"
#include "account/LocalBackend.h"
#include "account/UsageHistory.h"
#include "app/AppLog.h"
#include "app/CloudMirror.h"
#include "app/PrivateFiles.h"
#include "app/SingleInstance.h"
#include "chat/AnswerController.h"
#include "chat/ChatCompletionsClient.h"
#include "chat/ChatListController.h"
#include "chat/ComposerController.h"
#include "chat/ConnectionSettings.h"
#include "chat/ModelListUpdater.h"
#include "chat/RemoteImageLoader.h"
#include "chat/RemoteImagePolicy.h"
#include "core/AppInfo.h"
#include "core/LanguageModelCatalog.h"
#include "records/AiChat.h"
#include "records/DefaultAgent.h"
#include "records/Message.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"
#include "ui/state/AppState.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>

TavixApp::Options TavixApp::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    QCommandLineOption dataDir(QStringLiteral("data-dir"), QString(), QStringLiteral("DIR"));
    QCommandLineOption screenshot(QStringLiteral("screenshot"), QString(), QStringLiteral("FILE"));
    QCommandLineOption window(QStringLiteral("window"), QString(), QStringLiteral("NAME"),
                              QStringLiteral("main"));
    QCommandLineOption size(QStringLiteral("size"), QString(), QStringLiteral("WxH"));
    QCommandLineOption select(QStringLiteral("select-chat"), QString(), QStringLiteral("INDEX"));
    QCommandLineOption firstFrame(QStringLiteral("quit-after-first-frame"));
    parser.addOptions({dataDir, screenshot, window, size, select, firstFrame});
    parser.parse(arguments);

    Options options;
    options.dataFolder = StoreFile::dataFolder(arguments);
    options.screenshot = parser.value(screenshot);
    options.window = parser.value(window);
    options.quitAfterFirstFrame = parser.isSet(firstFrame);
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    if (wh.size() == 2) {
        const QSize s(wh[0].toInt(), wh[1].toInt());
        if (s.width() > 0 && s.height() > 0 && s.width() <= 8192 && s.height() <= 8192)
            options.size = s;
    }
    bool ok = false;
    const int index = parser.value(select).toInt(&ok);
    if (ok && index >= 0)
        options.selectChat = index;
    for (const QString &arg : parser.positionalArguments()) {
        const QUrl url(arg, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            options.urls.append(url);
    }
    return options;
}

TavixApp::TavixApp(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)),
      m_languageModels(new LanguageModelCatalog(this)), m_appState(new AppState(this))
{
    // Qt 6.4 does not search the resource prefix for modules by itself.
    m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    connect(m_appState, &AppState::windowRequested, this, &TavixApp::openWindow);
    connect(m_appState, &AppState::sceneChanged, this, &TavixApp::shapeMainWindow);

    // Every URL opened into the app goes to the Google sign-in flow; its answer is unused.
    urlRouter.setHandler(
        [this](const QUrl &url) { return m_googleSignIn && m_googleSignIn->handleUrl(url); });
}

TavixApp::~TavixApp()
{
    // The assistants list goes while the store it reads is still there.
    m_appState->setConnectionSettings(nullptr);
    m_appState->setModelList(nullptr);
    m_appState->setUsageHistory(nullptr);
    m_appState->setAccountController(nullptr);
    m_appState->setRecordStore(nullptr);
}

bool TavixApp::openStore(QString *error, StoreFile::Failure *failure)
{
    m_container = StoreFile::open(m_options.dataFolder, error, failure);
    if (!m_container)
        return false;
    // OpenRouter's list as last fetched, before any assistant is read: the models of the last
    // run are on offer at once, offline too.
    m_modelList = new ModelListUpdater(
        m_languageModels, QDir(m_options.dataFolder).filePath(QStringLiteral("models.json")), this);
    m_modelList->loadKept();
    m_container->store()->setLanguageModels(m_languageModels);
    ensureDefaultAgent(m_container->store());
    m_appState->setRecordStore(m_container->store());
    return true;
}

namespace {
// The settings that are not secret (the server's address).
QString settingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/tavix/tavix.conf");
}
} // namespace

TavixApp::Claim TavixApp::claimDataFolder(QString *error)
{
    // Another user's folder, or one others may write in, could be read or changed behind the
    // user's back: nothing is written to it, not even the lock.
    if (const QString problem = PrivateFiles::folderProblem(m_options.dataFolder);
        !problem.isEmpty()) {
        if (error)
            *error = problem;
        return Claim::Failed;
    }
    m_instance = std::make_unique<SingleInstance>(m_options.dataFolder);
    // Pictures are taken beside no running app, and take no URLs.
    const bool listen = m_options.screenshot.isEmpty();
    switch (m_instance->acquire(m_options.urls, listen)) {
    case SingleInstance::Role::Owner:
        break;
    case SingleInstance::Role::HandedOff:
        return Claim::HandedOff;
    case SingleInstance::Role::Failed:
        if (error)
            *error = m_instance->error();
        return Claim::Failed;
    }
    keepFilesPrivate();
    connect(m_instance.get(), &SingleInstance::urlsReceived, this, [this](const QList<QUrl> &urls) {
        urlRouter.open(urls);
        if (m_mainWindow) {
            m_mainWindow->show();
            m_mainWindow->raise();
            m_mainWindow->requestActivate();
        }
    });
    return Claim::Owner;
}

void TavixApp::keepFilesPrivate()
{
    // What this process makes is private already (main's umask); what earlier versions left
    // readable by everyone is made so before the store is opened, since SQLite gives a new
    // write-ahead log the mode of its store.
    const QDir folder(m_options.dataFolder);
    PrivateFiles::restrict(folder.path());
    for (const QLatin1String name :
         {QLatin1String(StoreFile::fileName), QLatin1String(LocalBackend::fileName)}) {
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            PrivateFiles::restrict(folder.filePath(name + QLatin1String(suffix)));
    }
    PrivateFiles::restrictTree(folder.filePath(QLatin1String(StoreFile::journalFolderName)));
    PrivateFiles::restrict(folder.filePath(QStringLiteral("models.json")));
    PrivateFiles::restrict(m_instance->lockPath());
    if (const QString cache = RemoteImageLoader::appCacheDirectory(); !cache.isEmpty()) {
        PrivateFiles::restrict(QFileInfo(cache).path());
        PrivateFiles::restrictTree(cache);
    }
    PrivateFiles::restrict(QFileInfo(settingsFile()).path());
    PrivateFiles::restrict(settingsFile());
}

namespace {
// How long a quit waits for the account's backend to confirm the bookings of stopped answers;
// the local backend takes milliseconds, and what the cloud does not confirm in time is booked
// at the next start.
constexpr int quitBookingWaitMs = 5000;
} // namespace

void TavixApp::stopAnswersForQuit()
{
    if (m_answers)
        m_answers->stopAllAnswers(QStringLiteral("Tavix quit while this answer was arriving"),
                                  quitBookingWaitMs);
}

void TavixApp::quitNow()
{
    // Quitting closes every window first; the main window must not hold it back now.
    m_quitting = true;
    stopAnswersForQuit();
    QCoreApplication::quit();
}

void TavixApp::closeOtherWindows()
{
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window != m_mainWindow && window->isVisible())
            window->close();
    }
    QCoreApplication::quit();
}

QString TavixApp::unsavedWork()
{
    RecordStore *context = m_container ? m_container->store() : nullptr;
    if (!context || context->save())
        return {};
    return context->saveProblem();
}

bool TavixApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_mainWindow && event->type() == QEvent::Close && !m_quitting)
        stopAnswersForQuit();
    if (watched == m_mainWindow && event->type() == QEvent::Close && !m_quitting &&
        !m_appState->saveForQuit()) {
        // Unsaved work is never dropped without the user's word: the window stays open and
        // says what could not be saved.
        event->ignore();
        return true;
    }
    if (watched == m_mainWindow && event->type() == QEvent::Close && !m_quitting) {
        // The main window is the app: the other windows (settings, assistants, a picture) go
        // with it, and so does the process.
        m_quitting = true;
        QMetaObject::invokeMethod(this, &TavixApp::closeOtherWindows, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

bool TavixApp::launch()
{
    qCDebug(lcApp) << "launching";
    m_backend = setupBackend(m_options.dataFolder, this);

    // The account state and the chat window's controllers, shared by the main window's views.
    m_meter = new BalanceMeter(m_backend, QString::fromUtf8(AppInfo::pricingId), this);
    m_meter->setLanguageModels(m_languageModels);
    m_googleSignIn = new GoogleSignIn(this);
    m_auth = new AccountController(m_backend, this);
    m_auth->setGoogleSignIn(m_googleSignIn);
    m_client = new ChatCompletionsClient(
        ChatCompletionsConfig::fromEnvironment(m_options.environmentKey), this);
    m_imageLoader = new RemoteImageLoader(RemoteImageLoader::appCacheDirectory(), this);
    // The hosts whose images load unasked are kept with the other settings that are not secret.
    m_imagePolicy = new RemoteImagePolicy(settingsFile(), this);
    m_imagePolicy->load();
    m_imageLoader->setPolicy(m_imagePolicy);
    // A server of the user's own offers its models in place of the built-in ones.
    m_client->setLanguageModels(m_languageModels);
    m_answers = new AnswerController(m_container->store(), m_client, m_meter, this);
    m_chatList = new ChatListController(m_container->store(), m_answers, this);
    m_composer = new ComposerController(m_chatList, m_answers, m_imageLoader, this);
    // What the last run left unbooked (a crash, a quit the cloud did not confirm in time).
    m_answers->recoverInterruptedAnswers();
    // Nobody was signed in to charge them (no kept session, a sign-in that came later), or
    // the cloud did not answer: a sign-in hands them over again. The meter charges an answer
    // once however often it gets it.
    connect(m_backend, &CloudBackend::authStateChanged, m_answers, [this] {
        if (m_backend->currentUser())
            m_answers->recoverInterruptedAnswers();
    });
    // Answers are charged to the user who asked for them, before they sign out.
    connect(m_auth, &AccountController::signingOut, m_answers, [this] {
        m_answers->stopAllAnswers(QStringLiteral("you signed out while this answer was arriving"),
                                  quitBookingWaitMs);
    });
    // However the loop ends, no answer is left streaming into a closing store.
    connect(qApp, &QCoreApplication::aboutToQuit, m_answers, [this] { stopAnswersForQuit(); });
    m_appState->setAccountController(m_auth);
    // Signed in to the cloud, the records follow the user to every machine.
    m_cloudMirror = new CloudMirror(m_backend, m_container.get(), this);
    m_appState->setMirror(m_cloudMirror->mirror());
    connect(m_cloudMirror, &CloudMirror::mirrorChanged, this,
            [this] { m_appState->setMirror(m_cloudMirror->mirror()); });

    // The server and key of the settings window; the key lives in the system keychain.
    if (qEnvironmentVariable("TAVIX_KEYCHAIN") == QLatin1String("off")) {
        auto memory = std::make_unique<MemorySecretStore>();
        memory->setFailure(QStringLiteral("the keychain is switched off by TAVIX_KEYCHAIN"));
        m_secrets = std::move(memory);
    } else {
        m_secrets = std::make_unique<KeychainSecretStore>();
    }
    m_connection = new ConnectionSettings(m_client, m_secrets.get(), settingsFile(), this);
    m_connection->setEnvironmentKey(m_options.environmentKey);
    m_connection->setLanguageModels(m_languageModels);
    // The list is fetched once the server is known: a user of their own server has nothing
    // to fetch from OpenRouter.
    m_modelList->setClient(m_client);
    if (m_connection->isLoaded())
        QTimer::singleShot(0, m_modelList, &ModelListUpdater::refresh);
    else
        connect(m_connection, &ConnectionSettings::loaded, m_modelList, &ModelListUpdater::refresh,
                Qt::SingleShotConnection);
    m_connection->load();
    m_appState->setConnectionSettings(m_connection);
    m_appState->setModelList(m_modelList);
    m_usage = new UsageHistory(qobject_cast<LocalBackend *>(m_backend), this);
    RecordStore *context = m_container->store();
    m_usage->setChatTitleLookup([context](const QString &chatId) {
        auto *chat = qobject_cast<AiChat *>(context->find(QUuid::fromString(chatId)));
        return chat && !chat->isDeleted() ? chat->title() : QString();
    });
    // A booking's details land just after its charge.
    connect(m_meter, &BalanceMeter::bookingFinished, m_usage, &UsageHistory::refresh);
    m_appState->setUsageHistory(m_usage);

    m_mainWindow =
        createWindow(QStringLiteral("app/MainWindow.qml"),
                     {{QStringLiteral("appState"), QVariant::fromValue(m_appState)},
                      {QStringLiteral("chatList"), QVariant::fromValue(m_chatList)},
                      {QStringLiteral("composer"), QVariant::fromValue(m_composer)},
                      {QStringLiteral("answers"), QVariant::fromValue(m_answers)},
                      {QStringLiteral("imageLoader"), QVariant::fromValue(m_imageLoader)}});
    if (!m_mainWindow)
        return false;
    windowShapes.setWindow(m_mainWindow);
    shapeMainWindow();
    m_mainWindow->installEventFilter(this);
    connect(m_appState, &AppState::quitRequested, this, &TavixApp::quitNow);
    if (m_options.quitAfterFirstFrame)
        reportFirstFrame();
    m_mainWindow->show();

    qCDebug(lcApp) << "launched";
    windowShapes.centre();
    urlRouter.open(m_options.urls);

    if (!m_options.screenshot.isEmpty()) {
        if (m_options.selectChat >= 0)
            m_chatList->setSelectedChat(
                qobject_cast<AiChat *>(m_chatList->filteredChats()->get(m_options.selectChat)));
        if (m_options.window == QLatin1String("assistants"))
            openWindow(QStringLiteral("AgentView"));
        if (m_options.window == QLatin1String("settings") ||
            m_options.window == QLatin1String("usage")) {
            openWindow(QStringLiteral("Settings"));
            if (m_settingsWindow && m_options.window == QLatin1String("usage"))
                m_settingsWindow->setProperty("page", 1);
        }
        takeScreenshot();
    }
    return true;
}

QQuickWindow *TavixApp::createWindow(const QString &file, const QVariantMap &properties)
{
    const int before = m_engine.rootObjects().size();
    m_engine.setInitialProperties(properties);
    // The views' module keeps its files under this prefix (loadFromModule needs Qt 6.5).
    m_engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavix/") + file));
    if (m_engine.rootObjects().size() == before)
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine.rootObjects().constLast());
}

void TavixApp::shapeMainWindow()
{
    // While the account loads the window keeps the shape it has.
    const AppState::Scene scene = m_appState->scene();
    if (scene == AppState::Loading)
        return;
    windowShapes.setIsLoginView(scene == AppState::SignedOut);
    windowShapes.update();
}

void TavixApp::openWindow(const QString &identifier)
{
    if (identifier == QLatin1String("Settings")) {
        if (!m_settingsWindow) {
            m_settingsWindow = createWindow(
                QStringLiteral("settings/SettingsWindow.qml"),
                {{QStringLiteral("connectionSettings"), QVariant::fromValue(m_connection)},
                 {QStringLiteral("usageHistory"), QVariant::fromValue(m_usage)},
                 {QStringLiteral("modelList"), QVariant::fromValue(m_modelList)},
                 {QStringLiteral("imagePolicy"), QVariant::fromValue(m_imagePolicy)}});
            if (!m_settingsWindow)
                return;
        }
        m_settingsWindow->show();
        m_settingsWindow->raise();
        m_settingsWindow->requestActivate();
        return;
    }
    if (identifier != QLatin1String("AgentView"))
        return;
    if (!m_assistantsWindow) {
        m_assistantsWindow = createWindow(
            QStringLiteral("assistants/AssistantsWindow.qml"),
            {{QStringLiteral("recordStore"), QVariant::fromValue(m_container->store())}});
        if (!m_assistantsWindow)
            return;
        // Closed, it goes: the next one opens fresh on a new blank assistant, so an unsaved
        // new one is dropped (edits of stored ones are already the store's pending changes).
        QQuickWindow *window = m_assistantsWindow;
        connect(window, &QWindow::visibleChanged, window, [window](bool visible) {
            if (!visible)
                window->deleteLater();
        });
    }
    m_assistantsWindow->show();
    m_assistantsWindow->raise();
    m_assistantsWindow->requestActivate();
}

void TavixApp::reportFirstFrame()
{
    // Wall-clock times, so a launcher can subtract the moment it started the process; the
    // chat scene shows once the account state has loaded, possibly a few frames later.
    struct Seen {
        bool first = false;
        bool chat = false;
    };
    auto seen = std::make_shared<Seen>();
    connect(m_mainWindow, &QQuickWindow::frameSwapped, this, [this, seen] {
        if (seen->chat)
            return;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const bool chatScene = m_appState->scene() == AppState::SignedIn;
        if (!seen->first) {
            seen->first = true;
            std::printf("first-frame-epoch-ms=%lld\n", now);
        }
        if (!chatScene)
            return;
        seen->chat = true;
        std::printf("chat-frame-epoch-ms=%lld\n", now);
        std::fflush(stdout);
        QTimer::singleShot(1000, this, [] {
            QFile status(QStringLiteral("/proc/self/status"));
            long rss = -1;
            if (status.open(QIODevice::ReadOnly)) {
                for (const QByteArray &line : status.readAll().split('\n')) {
                    if (line.startsWith("VmRSS:"))
                        rss = line.mid(6).trimmed().split(' ').first().toLong();
                }
            }
            std::printf("idle-rss-kb=%ld\n", rss);
            std::fflush(stdout);
            QCoreApplication::exit(0);
        });
    });
}

void TavixApp::takeScreenshot()
{
    // Let the account state settle and the views lay out, animate in and take focus.
    auto *timer = new QTimer(this);
    timer->setInterval(100);
    auto waited = std::make_shared<int>(0);
    connect(timer, &QTimer::timeout, this, [this, timer, waited] {
        *waited += timer->interval();
        const bool loading = m_appState->scene() == AppState::Loading;
        if ((loading && *waited < 5000) || *waited < 900)
            return;
        timer->stop();
        QQuickWindow *window = m_options.window == QLatin1String("assistants")
                                   ? m_assistantsWindow.data()
                               : m_settingsWindow ? m_settingsWindow.data()
                                                  : m_mainWindow.data();
        if (window && m_options.size.isValid()) {
            window->setMinimumSize(QSize(0, 0));
            window->setMaximumSize(QSize(16777215, 16777215));
            window->resize(m_options.size);
        }
        // One more frame at the final size before the picture.
        QTimer::singleShot(300, this, [this, window] {
            int status = 1;
            if (window) {
                const QImage image = window->grabWindow();
                if (!image.isNull() && image.save(m_options.screenshot))
                    status = 0;
            }
            if (status != 0)
                qCCritical(lcApp).noquote()
                    << "Could not write the picture" << m_options.screenshot;
            QCoreApplication::exit(status);
        });
    });
    timer->start();
}
