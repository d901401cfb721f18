/*
 * Gives the backends their shared base: queued delivery of handlers tied to the life of a context
 * object, the subscription to sign-in changes, and the shape check for slash-separated paths. A
 * handler given to post runs on a later event loop turn, not inside the call that asked for it.
 * documentPath joins segments and then relies on isValidPath for the remaining checks.
 */
#include "account/CloudBackend.h"

#include <QCoreApplication>
#include <QMetaObject>

QString CloudUser::description() const
{
    QStringList providerIds;
    for (const CloudProvider &p : providers)
        providerIds << p.providerId;
    return QStringLiteral("uid=%1 providers=[%2]").arg(uid, providerIds.join(QLatin1Char(',')));
}

void CloudBackend::post(QObject *context, std::function<void()> fn)
{
    QObject *target = context ? context : QCoreApplication::instance();
    QPointer<QObject> guard(context);
    const bool hadContext = context != nullptr;
    QMetaObject::invokeMethod(
        target,
        [guard, hadContext, fn = std::move(fn)] {
            // A null guard can mean that no context was given or that it has died; hadContext
            // tells the two apart, so fn still runs when there was none.
            if (hadContext && !guard)
                return;
            fn();
        },
        Qt::QueuedConnection);
}

void CloudBackend::addAuthStateListener(QObject *context, AuthStateHandler handler)
{
    QPointer<CloudBackend> self(this);
    // A session being restored reports itself through authStateChanged when it is known.
    if (!restoringSession())
        post(context, [self, handler] {
            if (self)
                handler(self->currentUser());
        });
    connect(this, &CloudBackend::authStateChanged, context,
            [this, handler] { handler(currentUser()); });
}

void CloudBackend::verifySession(QObject *context, ErrorHandler handler)
{
    post(context, [handler] { handler(std::nullopt); });
}

bool isValidPath(const QString &path, bool document)
{
    if (path.isEmpty() || path.size() > 1500)
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    // An even number of parts names a document, an odd number a collection: "tokenUsage/U1" has 2
    // and passes only with document true, "settings" has 1 and passes only with false.
    if ((parts.size() % 2 == 0) != document)
        return false;
    for (const QString &p : parts) {
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..") ||
            p.startsWith(QLatin1String("__")))
            return false;
        for (QChar c : p) {
            if (c.unicode() < 0x20 || c == QLatin1Char('?') || c == QLatin1Char('#') ||
                c == QLatin1Char('%') || c == QLatin1Char('\\'))
                return false;
        }
    }
    return true;
}

std::optional<QString> documentPath(const QStringList &segments)
{
    for (const QString &s : segments) {
        // Must be checked before the join, after which {"a", "b/c"} would look like three good
        // segments.
        if (s.contains(QLatin1Char('/')))
            return std::nullopt;
    }
    const QString path = segments.join(QLatin1Char('/'));
    if (!isValidPath(path, segments.size() % 2 == 0))
        return std::nullopt;
    return path;
}
