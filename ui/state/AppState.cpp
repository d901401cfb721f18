/*
 * Holds the objects that the views read and derives the scene, the problem texts and the held-back
 * quit from them. Each setter replaces one object and announces it; most share the one changed
 * signal, so bindings on those properties are all read again. The objects are held by guarded
 * pointers, which turn null when their owner deletes them.
 */
#include "ui/state/AppState.h"

#include "records/Agent.h"

#include <QQmlEngine>

AppState::AppState(QObject *parent) : QObject(parent) {}

void AppState::setAccountController(AccountController *auth)
{
    // Stops the old controller from driving the scene, and prevents doubled connections when the
    // same one is set again.
    if (m_auth)
        disconnect(m_auth, nullptr, this, nullptr);
    m_auth = auth;
    if (auth) {
        // The shell owns it; QML must never collect it.
        QQmlEngine::setObjectOwnership(auth, QQmlEngine::CppOwnership);
        connect(auth, &AccountController::isLoadingChanged, this, &AppState::updateScene);
        connect(auth, &AccountController::authenticationStateChanged, this, &AppState::updateScene);
        // Guarded pointers are already cleared when destroyed is emitted, so the scene falls back
        // to SignedOut here.
        connect(auth, &QObject::destroyed, this, [this] {
            emit changed();
            updateScene();
        });
    }
    emit changed();
    updateScene();
}

void AppState::setConnectionSettings(ConnectionSettings *settings)
{
    m_connection = settings;
    if (settings)
        QQmlEngine::setObjectOwnership(settings, QQmlEngine::CppOwnership);
    emit changed();
}

void AppState::setModelList(ModelListUpdater *list)
{
    m_modelList = list;
    if (list)
        QQmlEngine::setObjectOwnership(list, QQmlEngine::CppOwnership);
    emit changed();
}

void AppState::setUsageHistory(UsageHistory *history)
{
    m_usage = history;
    if (history)
        QQmlEngine::setObjectOwnership(history, QQmlEngine::CppOwnership);
    emit changed();
}

void AppState::updateScene()
{
    Scene scene = SignedOut;
    // Loading wins over an authenticated state; without a controller the scene stays SignedOut.
    if (m_auth && m_auth->isLoading())
        scene = Loading;
    else if (m_auth && m_auth->isAuthenticated())
        scene = SignedIn;
    if (scene == m_scene)
        return;
    m_scene = scene;
    emit sceneChanged();
}

void AppState::setRecordStore(RecordStore *context)
{
    // The list was built over the previous store, so it goes first; with a null store none
    // replaces it.
    delete m_agents;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    m_context = context;
    if (context)
        connect(context, &RecordStore::saveProblemChanged, this, &AppState::saveProblemChanged);
    // The container owns the context; QML must never collect it.
    if (context)
        QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    if (context) {
        // The comparator's casts rely on the query being limited to the Agent kind.
        m_agents = new RecordQuery(
            context, Record::Kind::Agent, {},
            [](const Record *a, const Record *b) {
                auto *x = static_cast<const Agent *>(a);
                auto *y = static_cast<const Agent *>(b);
                if (x->isDefaultInt() != y->isDefaultInt())
                    return x->isDefaultInt() > y->isDefaultInt();
                return x->createdAt() > y->createdAt();
            },
            this);
        m_agents->refresh();
    }
    emit changed();
    // The problem text is read from the store, so a new store can change it.
    emit saveProblemChanged();
}

void AppState::openWindow(const QString &identifier)
{
    emit windowRequested(identifier);
}

void AppState::setMirror(RecordMirror *mirror)
{
    if (m_mirror == mirror)
        return;
    if (m_mirror)
        disconnect(m_mirror, nullptr, this, nullptr);
    m_mirror = mirror;
    if (mirror)
        connect(mirror, &RecordMirror::statusChanged, this, &AppState::mirrorProblemChanged);
    emit mirrorProblemChanged();
}

QString AppState::mirrorProblem() const
{
    return m_mirror && m_mirror->failing() ? m_mirror->statusText() : QString();
}

QString AppState::saveProblem() const
{
    return m_context ? m_context->saveProblem() : QString();
}

bool AppState::saveForQuit()
{
    // Having no store counts as saved, since there is nothing to lose.
    if (!m_context || m_context->save())
        return true;
    // Repeated failed attempts to close signal the block only once.
    if (!m_quitBlocked) {
        m_quitBlocked = true;
        emit quitBlockedChanged();
    }
    return false;
}

void AppState::retrySave()
{
    if (m_context && !m_context->save())
        return;
    // A retry without a held-back quit only saves. The flag is cleared before the quit is
    // requested, so listeners do not see it as still blocked.
    if (m_quitBlocked) {
        m_quitBlocked = false;
        emit quitBlockedChanged();
        emit quitRequested();
    }
}

void AppState::quitWithoutSaving()
{
    // No further save is attempted here.
    m_quitBlocked = false;
    emit quitBlockedChanged();
    emit quitRequested();
}
