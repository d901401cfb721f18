#include "ui/theme/Appearance.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");
// A running portal answers in milliseconds; the first frame waits no longer than this for it.
constexpr int replyTimeoutMs = 500;

// ReadOne answers with the value in a variant, the older Read with a variant in a variant.
std::optional<uint> schemeOf(QVariant value)
{
    for (int depth = 0; depth < 4 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    return ok ? std::optional<uint>(scheme) : std::nullopt;
}

QDBusMessage readCall(const QString &method)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, method);
    call << appearanceGroup << colorSchemeKey;
    return call;
}

bool answered(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty();
}
} // namespace

namespace {
std::optional<bool> forcedDark(const QByteArray &forced)
{
    const QByteArray look = forced.trimmed().toLower();
    if (look == "dark")
        return true;
    if (look == "light")
        return false;
    return std::nullopt;
}
} // namespace

bool Appearance::isDark(const QByteArray &forced, std::optional<uint> portal, const QColor &window)
{
    if (const std::optional<bool> dark = forcedDark(forced))
        return *dark;
    if (portal == PreferDark)
        return true;
    if (portal == PreferLight)
        return false;
    return window.lightnessF() < 0.5;
}

Appearance::Appearance(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus), m_forced(qgetenv("TAVIX_APPEARANCE"))
{
    if (qApp)
        qApp->installEventFilter(this);
    // A forced look never asks the desktop.
    if (!forcedDark(m_forced))
        readPortal();
    update();
}

Appearance::Appearance(QObject *parent) : Appearance(QDBusConnection::sessionBus(), parent) {}

void Appearance::readPortal()
{
    if (!m_bus.isConnected())
        return;
    // From whoever owns the portal's path, so that a portal started later is heard too. The
    // whole message: a slot typed (QString, QString, QDBusVariant) is not matched to the
    // signal's "ssv" by every Qt version.
    m_bus.connect(QString(), portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(onSettingChanged(QDBusMessage)));
    QDBusConnectionInterface *daemon = m_bus.interface();
    if (daemon && daemon->isServiceRegistered(portalService)) {
        // Running: ask and wait briefly, so the first frame already has the right look.
        QDBusMessage reply =
            m_bus.call(readCall(QStringLiteral("ReadOne")), QDBus::Block, replyTimeoutMs);
        if (!answered(reply)) // a portal older than ReadOne
            reply = m_bus.call(readCall(QStringLiteral("Read")), QDBus::Block, replyTimeoutMs);
        if (answered(reply))
            takePortalReply(reply.arguments().constFirst());
        return;
    }
    // Not running: asking may start it, which takes a while; its answer switches the look.
    askLater(QStringLiteral("ReadOne"), [this] { askLater(QStringLiteral("Read"), {}); });
}

void Appearance::askLater(const QString &method, const std::function<void()> &otherwise)
{
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(readCall(method)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, otherwise] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        // A change announced while the question was out is newer than its answer.
        if (m_announced)
            return;
        if (answered(reply))
            takePortalReply(reply.arguments().constFirst());
        else if (otherwise)
            otherwise();
    });
}

void Appearance::takePortalReply(const QVariant &value)
{
    m_portal = schemeOf(value);
    update();
}

void Appearance::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() == 3 && arguments.at(0).toString() == appearanceGroup &&
        arguments.at(1).toString() == colorSchemeKey) {
        m_announced = true;
        takePortalReply(arguments.at(2));
    }
}

bool Appearance::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        update();
    return QObject::eventFilter(watched, event);
}

void Appearance::update()
{
    const bool dark =
        isDark(m_forced, m_portal, QGuiApplication::palette().color(QPalette::Window));
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
}
