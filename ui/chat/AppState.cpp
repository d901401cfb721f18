/*
 * Keeps one application-wide object that gives QML the main window's helpers, the record context
 * and a list of assistants, and that handles a quit whose save failed. saveForQuit() sets the
 * block on failure; retrySave() or quitWithoutSaving() lifts it and emits quitRequested.
 */
#include "ui/chat/AppState.h"

#include "records/Agent.h"
#include "records/ModelContext.h"
#include "records/RecordQuery.h"

#include <QJSEngine>
#include <QQmlEngine>

AppState::AppState(QObject *parent) : QObject(parent) {}

// Created on first use and kept for the life of the process, so C++ and every QML engine share the
// same state.
AppState *AppState::instance()
{
    static AppState *state = new AppState;
    return state;
}

AppState *AppState::create(QQmlEngine *, QJSEngine *)
{
    AppState *state = instance();
    // Shared by every engine: no engine may delete it.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    return state;
}

void AppState::setAuthViewModel(QObject *object)
{
    m_auth = object;
    emit changed();
}

void AppState::setContentView(QObject *object)
{
    m_content = object;
    emit changed();
}

void AppState::setWindowDelegate(QObject *object)
{
    m_window = object;
    emit changed();
}

QObject *AppState::agents() const
{
    return m_agents;
}

QObject *AppState::modelContext() const
{
    return m_context.data();
}

void AppState::setModelContext(ModelContext *context)
{
    // The old query was built on the previous context, so it goes before that context is replaced.
    delete m_agents;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    m_context = context;
    if (context)
        connect(context, &ModelContext::saveProblemChanged, this, &AppState::saveProblemChanged);
    // The container owns the context; QML must never collect it.
    if (context)
        QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    if (context) {
        m_agents = new RecordQuery(
            context, Record::Kind::Agent, {},
            [](const Record *a, const Record *b) {
                auto *x = static_cast<const Agent *>(a);
                auto *y = static_cast<const Agent *>(b);
                // The larger isDefaultInt comes first and age only breaks ties: an assistant with
                // 1 precedes a newer one with 0.
                if (x->isDefaultInt() != y->isDefaultInt())
                    return x->isDefaultInt() > y->isDefaultInt();
                return x->createdAt() > y->createdAt();
            },
            this);
        m_agents->refresh();
    }
    emit changed();
    // saveProblem() now reads from another context, so its value may differ without that context
    // signalling.
    emit saveProblemChanged();
}

void AppState::openWindow(const QString &identifier)
{
    emit windowRequested(identifier);
}

QString AppState::saveProblem() const
{
    return m_context ? m_context->saveProblem() : QString();
}

// False tells the caller to hold the quit. Having no context counts as nothing to save. Repeated
// failures emit quitBlockedChanged only once.
bool AppState::saveForQuit()
{
    if (!m_context || m_context->save())
        return true;
    if (!m_quitBlocked) {
        m_quitBlocked = true;
        emit quitBlockedChanged();
    }
    return false;
}

// Another failure leaves the block in place. Success asks for the quit only if one was blocked;
// otherwise this is a plain save.
void AppState::retrySave()
{
    if (m_context && !m_context->save())
        return;
    if (m_quitBlocked) {
        m_quitBlocked = false;
        emit quitBlockedChanged();
        emit quitRequested();
    }
}

// Tries no save, and requests the quit whether or not one was blocked.
void AppState::quitWithoutSaving()
{
    m_quitBlocked = false;
    emit quitBlockedChanged();
    emit quitRequested();
}
