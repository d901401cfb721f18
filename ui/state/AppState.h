#pragma once

#include "account/AccountController.h"
#include "account/UsageHistory.h"
#include "chat/ConnectionSettings.h"
#include "chat/ModelListUpdater.h"
#include "records/RecordMirror.h"
#include "records/RecordQuery.h"
#include "records/RecordStore.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

// What the shell hands to the views besides the chat window's controllers: the account state,
// the settings, the assistants list, and what follows from them (the main window's scene,
// what could not be saved or synced). The shell (or a test) makes it and fills it before the
// first view is created, and gives it to the windows that need it as their `appState`. The
// shell listens to `scene` to give the main window its shape.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application state is made by the application")
    Q_PROPERTY(AccountController *accountController READ accountController NOTIFY changed)
    // The server and key, behind the settings window.
    Q_PROPERTY(ConnectionSettings *connectionSettings READ connectionSettings NOTIFY changed)
    // OpenRouter's list of models: its refresh and what became of the last one.
    Q_PROPERTY(ModelListUpdater *modelList READ modelList NOTIFY changed)
    // What the local account booked, and its budget.
    Q_PROPERTY(UsageHistory *usageHistory READ usageHistory NOTIFY changed)
    Q_PROPERTY(Scene scene READ scene NOTIFY sceneChanged)
    // All assistants, the default first, then newest first (the picker's order).
    Q_PROPERTY(RecordQuery *agents READ agents NOTIFY changed)
    // The store's main context, for windows that edit records (the assistants window).
    Q_PROPERTY(RecordStore *recordStore READ recordStore NOTIFY changed)
    // What the store could not save and why; empty while everything is saved.
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged)
    // Why the records could not be synced to the cloud lately; empty while all is well (or
    // nothing is synced).
    Q_PROPERTY(QString mirrorProblem READ mirrorProblem NOTIFY mirrorProblemChanged)
    // The main window was closed while changes could not be saved, and stayed open.
    Q_PROPERTY(bool quitBlocked READ quitBlocked NOTIFY quitBlockedChanged)
public:
    // What the main window shows: a spinner while the account state loads, the chat window
    // when signed in, the sign-in screen when signed out (or with no account state).
    enum Scene { Loading, SignedIn, SignedOut };
    Q_ENUM(Scene)

    explicit AppState(QObject *parent = nullptr);

    AccountController *accountController() const { return m_auth; }
    void setAccountController(AccountController *auth);
    ConnectionSettings *connectionSettings() const { return m_connection; }
    void setConnectionSettings(ConnectionSettings *settings);
    ModelListUpdater *modelList() const { return m_modelList; }
    void setModelList(ModelListUpdater *list);
    UsageHistory *usageHistory() const { return m_usage; }
    void setUsageHistory(UsageHistory *history);
    RecordQuery *agents() const { return m_agents; }
    RecordStore *recordStore() const { return m_context; }
    Scene scene() const { return m_scene; }

    // Builds the assistants list over the store's context.
    void setRecordStore(RecordStore *context);

    // Opens a window of the application by its identifier ("AgentView", "Settings").
    Q_INVOKABLE void openWindow(const QString &identifier);

    QString saveProblem() const;
    QString mirrorProblem() const;
    void setMirror(RecordMirror *mirror);
    bool quitBlocked() const { return m_quitBlocked; }
    // Saves before the application quits. False (and quitBlocked) when changes could not be
    // saved: the caller keeps the application running so nothing is lost silently.
    bool saveForQuit();
    // Tries the pending changes again; quits when a quit was held back and all is saved now.
    Q_INVOKABLE void retrySave();
    // The user chose to quit with changes that cannot be saved.
    Q_INVOKABLE void quitWithoutSaving();

signals:
    void changed();
    void sceneChanged();
    void windowRequested(const QString &identifier);
    void saveProblemChanged();
    void mirrorProblemChanged();
    void quitBlockedChanged();
    // The application may quit now (after a held-back quit was resolved).
    void quitRequested();

private:
    void updateScene();

    QPointer<AccountController> m_auth;
    QPointer<ConnectionSettings> m_connection;
    QPointer<ModelListUpdater> m_modelList;
    QPointer<UsageHistory> m_usage;
    QPointer<RecordQuery> m_agents;
    QPointer<RecordStore> m_context;
    QPointer<RecordMirror> m_mirror;
    Scene m_scene = SignedOut;
    bool m_quitBlocked = false;
};
