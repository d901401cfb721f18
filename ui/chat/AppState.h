#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

class ModelContext;
class RecordQuery;

// What the shell hands to the views: the account state, the chat controller, the main
// window's delegate and the assistants list. The shell (or a test) fills it before the
// first view is created; views read it as the `AppState` singleton.
class AppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QObject *authViewModel READ authViewModel WRITE setAuthViewModel NOTIFY changed)
    Q_PROPERTY(QObject *contentView READ contentView WRITE setContentView NOTIFY changed)
    Q_PROPERTY(QObject *windowDelegate READ windowDelegate WRITE setWindowDelegate NOTIFY changed)
    // All assistants, the default first, then newest first (the picker's order).
    Q_PROPERTY(QObject *agents READ agents NOTIFY changed)
    // The store's main context, for windows that edit records (the assistants window).
    Q_PROPERTY(QObject *modelContext READ modelContext NOTIFY changed)
    // What the store could not save and why; empty while everything is saved.
    Q_PROPERTY(QString saveProblem READ saveProblem NOTIFY saveProblemChanged)
    // The main window was closed while changes could not be saved, and stayed open.
    Q_PROPERTY(bool quitBlocked READ quitBlocked NOTIFY quitBlockedChanged)
public:
    static AppState *instance();
    static AppState *create(QQmlEngine *, QJSEngine *);

    QObject *authViewModel() const { return m_auth; }
    void setAuthViewModel(QObject *object);
    QObject *contentView() const { return m_content; }
    void setContentView(QObject *object);
    QObject *windowDelegate() const { return m_window; }
    void setWindowDelegate(QObject *object);
    QObject *agents() const;
    QObject *modelContext() const;

    // Builds the assistants list over the store's context.
    void setModelContext(ModelContext *context);

    // Opens a window of the application by its identifier ("AgentView").
    Q_INVOKABLE void openWindow(const QString &identifier);

    QString saveProblem() const;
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
    void windowRequested(const QString &identifier);
    void saveProblemChanged();
    void quitBlockedChanged();
    // The application may quit now (after a held-back quit was resolved).
    void quitRequested();

private:
    explicit AppState(QObject *parent = nullptr);
    QPointer<QObject> m_auth;
    QPointer<QObject> m_content;
    QPointer<QObject> m_window;
    QPointer<RecordQuery> m_agents;
    QPointer<ModelContext> m_context;
    bool m_quitBlocked = false;
};
