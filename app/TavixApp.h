#pragma once

#include "app/SingleInstance.h"
#include "app/UrlRouter.h"
#include "app/WindowShapes.h"
#include "records/StoreFile.h"

#include <QObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QSize>
#include <memory>

class AccountController;
class AnswerController;
class AppState;
class ChatCompletionsClient;
class ChatListController;
class ComposerController;
class ConnectionSettings;
class RemoteImageLoader;
class RemoteImagePolicy;
class SecretStore;
class UsageHistory;
class CloudBackend;
class CloudMirror;
class BalanceMeter;
class GoogleSignIn;
class LanguageModelCatalog;
class ModelListUpdater;
#include <QQuickWindow>

// The application: the record store shared by every window, where opened URLs go, and
// its windows (the main window "Tavix", the assistants window "AgentView", the settings
// window "Settings").
class TavixApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString dataFolder;
        QString screenshot;               // write a picture of a window here and quit
        QString window = "main";          // main | assistants
        QSize size;                       // optional window size for the picture
        int selectChat = -1;              // for pictures: the list position of the chat to open
        QList<QUrl> urls;                 // URLs opened into the application
        bool quitAfterFirstFrame = false; // start-up measurement: report, idle a second, quit
        QString environmentKey;           // OPENROUTER_API_KEY, as main took it
    };
    // Reads --data-dir, --screenshot, --window, --size, --quit-after-first-frame and URL
    // arguments.
    static Options parse(const QStringList &arguments);

    explicit TavixApp(Options options, QObject *parent = nullptr);
    ~TavixApp() override;

    // Takes the data folder before anything reads it: Owner to go on; HandedOff when another
    // launch owns the folder and took this one's URLs (this one ends, the store untouched);
    // Failed with the reason otherwise (also for a folder of another user, or one others may
    // write in).
    enum class Claim { Owner, HandedOff, Failed };
    Claim claimDataFolder(QString *error);

    // Opens the store and makes sure the default assistant exists. On failure returns false
    // with the reason; no window may be shown then.
    bool openStore(QString *error, StoreFile::Failure *failure = nullptr);
    StoreFile *storeFile() const { return m_container.get(); }

    // Start-up after the store: the backend, the controllers, the windows, the URLs given
    // at launch. Returns false when no window could be made.
    bool launch();

    CloudBackend *backend() const { return m_backend; }
    AccountController *accountController() const { return m_auth; }
    AppState *appState() const { return m_appState; }
    // The chat window's controllers.
    ChatListController *chatList() const { return m_chatList; }
    ComposerController *composer() const { return m_composer; }
    AnswerController *answers() const { return m_answers; }
    QQuickWindow *mainWindow() const { return m_mainWindow; }
    QQuickWindow *assistantsWindow() const { return m_assistantsWindow; }
    QQuickWindow *settingsWindow() const { return m_settingsWindow; }
    // Ends the application now, even while changes cannot be saved (they are reported at exit):
    // for the user's "Quit Without Saving" and for termination signals. An answer still
    // arriving is stopped, saved and booked first.
    void quitNow();
    // Closes every window but the main one, and quits: the main window closed.
    void closeOtherWindows();
    // Stops the answers under way, saves and books them (waiting a bounded time for the
    // account's backend); called on every way out before the process ends.
    void stopAnswersForQuit();
    // Saves once more; what still cannot be saved, or empty when all is saved.
    QString unsavedWork();
    // Opens (or raises) the window with this identifier.
    void openWindow(const QString &identifier);

    UrlRouter urlRouter;
    WindowShapes windowShapes;

protected:
    // Closing the main window quits; it waits while changes cannot be saved.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Loads a window of the views' module by its file ("app/MainWindow.qml"), giving its
    // root the required properties it declares.
    QQuickWindow *createWindow(const QString &file, const QVariantMap &properties);
    // Makes the files of earlier versions (the store, its log, the journal, the model list,
    // the cached pictures, the settings) the user's alone.
    void keepFilesPrivate();
    // Gives the main window the shape of the scene it shows.
    void shapeMainWindow();
    void takeScreenshot();
    void reportFirstFrame();

    Options m_options;
    LanguageModelCatalog *m_languageModels;
    ModelListUpdater *m_modelList = nullptr;
    AppState *m_appState;
    std::unique_ptr<StoreFile> m_container;
    std::unique_ptr<SingleInstance> m_instance;
    CloudBackend *m_backend = nullptr;
    BalanceMeter *m_meter = nullptr;
    GoogleSignIn *m_googleSignIn = nullptr;
    AccountController *m_auth = nullptr;
    CloudMirror *m_cloudMirror = nullptr;
    ChatCompletionsClient *m_client = nullptr;
    RemoteImageLoader *m_imageLoader = nullptr;
    RemoteImagePolicy *m_imagePolicy = nullptr;
    AnswerController *m_answers = nullptr;
    ChatListController *m_chatList = nullptr;
    ComposerController *m_composer = nullptr;
    std::unique_ptr<SecretStore> m_secrets;
    ConnectionSettings *m_connection = nullptr;
    UsageHistory *m_usage = nullptr;
    QPointer<QQuickWindow> m_settingsWindow;
    QQmlApplicationEngine m_engine;
    QPointer<QQuickWindow> m_mainWindow;
    QPointer<QQuickWindow> m_assistantsWindow;
    bool m_quitting = false;
};
