// Light or dark: the rule as a table, and the reader of the desktop's settings portal over a
// private session bus with a stand-in portal on it.
#include "ui/theme/Appearance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QPalette>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <optional>

namespace {
const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

QPalette paletteWithWindow(const QColor &window)
{
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    return palette;
}
} // namespace

// The settings portal as the desktop runs it: ReadOne (version 2) answers with the value in a
// variant, Read (version 1) with a variant in a variant. It lives on a thread of its own, so
// that the reader may wait for its answer.
class StandInPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Nothing: the portal has no color-scheme setting.
    std::optional<uint> scheme;
    bool hasReadOne = true;
    QAtomicInt reads = 0;

public slots:
    QDBusVariant ReadOne(const QString &group, const QString &key)
    {
        ++reads;
        if (!hasReadOne) {
            sendErrorReply(QDBusError::UnknownMethod, QStringLiteral("No such method"));
            return {};
        }
        if (!answers(group, key))
            return {};
        return QDBusVariant(*scheme);
    }
    QDBusVariant Read(const QString &group, const QString &key)
    {
        ++reads;
        if (!answers(group, key))
            return {};
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*scheme)));
    }

private:
    bool answers(const QString &group, const QString &key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") &&
            key == QLatin1String("color-scheme") && scheme)
            return true;
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return false;
    }
};

class AppearanceTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QThread m_portalThread;
    int m_connections = 0;

    // A connection of its own to the private bus.
    QDBusConnection connect()
    {
        return QDBusConnection::connectToBus(m_address,
                                             QStringLiteral("bus%1").arg(++m_connections));
    }

    // The stand-in portal on the bus, as the desktop would run it; null: none.
    struct Portal {
        StandInPortal *object = nullptr;
        QString connectionName;
    };
    Portal startPortal(std::optional<uint> scheme, bool hasReadOne)
    {
        QDBusConnection bus = connect();
        auto *portal = new StandInPortal;
        portal->scheme = scheme;
        portal->hasReadOne = hasReadOne;
        portal->moveToThread(&m_portalThread);
        if (!bus.registerObject(portalPath, portal, QDBusConnection::ExportAllSlots) ||
            !bus.registerService(portalService)) {
            delete portal;
            return {};
        }
        return {portal, bus.name()};
    }
    void stopPortal(const Portal &portal)
    {
        QDBusConnection bus(portal.connectionName);
        bus.unregisterService(portalService);
        bus.unregisterObject(portalPath);
        portal.object->deleteLater();
        QDBusConnection::disconnectFromBus(portal.connectionName);
    }
    void announce(const Portal &portal, const QString &group, uint scheme)
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface,
                                                         QStringLiteral("SettingChanged"));
        signal << group << QStringLiteral("color-scheme")
               << QVariant::fromValue(QDBusVariant(scheme));
        QVERIFY(QDBusConnection(portal.connectionName).send(signal));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A bus of the test's own, which starts no services: the desktop's portal, if this
        // machine has one, is never asked.
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<busconfig><type>session</type><listen>unix:tmpdir=" + m_dir.path().toUtf8() +
                   "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>");
        file.close();
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                        QStringLiteral("--config-file=") + config});
        QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is missing");
        QTRY_VERIFY(m_daemon.canReadLine());
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        QVERIFY(connect().isConnected());
        m_portalThread.start();
        qunsetenv("TAVIX_APPEARANCE");
    }
    void cleanupTestCase()
    {
        m_portalThread.quit();
        m_portalThread.wait();
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }
    void cleanup()
    {
        qunsetenv("TAVIX_APPEARANCE");
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
    }

    // TAVIX_APPEARANCE wins; then the portal's preference; then the palette's window.
    void ruleDecides_data()
    {
        QTest::addColumn<QByteArray>("forced");
        QTest::addColumn<int>("portal"); // -1: no answer
        QTest::addColumn<QColor>("window");
        QTest::addColumn<bool>("dark");
        const QColor light(0xef, 0xef, 0xef), dark(0x30, 0x30, 0x30);
        QTest::newRow("forced dark over a light desktop")
            << QByteArray("dark") << 2 << light << true;
        QTest::newRow("forced light over a dark desktop")
            << QByteArray("light") << 1 << dark << false;
        QTest::newRow("forced, any spelling") << QByteArray(" Dark\n") << -1 << light << true;
        QTest::newRow("unknown forced look is ignored")
            << QByteArray("sepia") << -1 << dark << true;
        QTest::newRow("portal prefers dark") << QByteArray() << 1 << light << true;
        QTest::newRow("portal prefers light") << QByteArray() << 2 << dark << false;
        QTest::newRow("no preference: dark palette") << QByteArray() << 0 << dark << true;
        QTest::newRow("no preference: light palette") << QByteArray() << 0 << light << false;
        QTest::newRow("unknown preference: palette") << QByteArray() << 7 << dark << true;
        QTest::newRow("no portal: dark palette") << QByteArray() << -1 << dark << true;
        QTest::newRow("no portal: light palette") << QByteArray() << -1 << light << false;
    }
    void ruleDecides()
    {
        QFETCH(QByteArray, forced);
        QFETCH(int, portal);
        QFETCH(QColor, window);
        QFETCH(bool, dark);
        const std::optional<uint> scheme =
            portal < 0 ? std::nullopt : std::optional<uint>(uint(portal));
        QCOMPARE(Appearance::isDark(forced, scheme, window), dark);
    }

    // What the reader makes of the portal on the bus, at start and when it announces a change.
    void readsThePortal_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("hasReadOne");
        QTest::addColumn<int>("scheme"); // -1: the portal has no such setting
        QTest::addColumn<bool>("darkPalette");
        QTest::addColumn<bool>("dark");
        QTest::newRow("dark") << true << true << 1 << false << true;
        QTest::newRow("light over a dark palette") << true << true << 2 << true << false;
        QTest::newRow("no preference") << true << true << 0 << true << true;
        QTest::newRow("older portal, Read only") << true << false << 1 << false << true;
        QTest::newRow("no such setting") << true << true << -1 << true << true;
        QTest::newRow("no portal") << false << true << 1 << true << true;
        QTest::newRow("no portal, light palette") << false << true << 1 << false << false;
    }
    void readsThePortal()
    {
        QFETCH(bool, running);
        QFETCH(bool, hasReadOne);
        QFETCH(int, scheme);
        QFETCH(bool, darkPalette);
        QFETCH(bool, dark);
        QGuiApplication::setPalette(
            paletteWithWindow(darkPalette ? QColor(0x28, 0x28, 0x28) : Qt::white));
        Portal portal;
        if (running) {
            portal = startPortal(scheme < 0 ? std::nullopt : std::optional<uint>(uint(scheme)),
                                 hasReadOne);
            QVERIFY(portal.object);
        }
        Appearance appearance(connect());
        // A running portal has answered before the first frame.
        QCOMPARE(appearance.dark(), dark);
        if (!running)
            return;
        QCOMPARE(appearance.portalScheme().has_value(), scheme >= 0);

        // The desktop switches: the look follows, whatever it was.
        QSignalSpy switched(&appearance, &Appearance::darkChanged);
        announce(portal, QStringLiteral("org.freedesktop.appearance"), dark ? 2 : 1);
        QTRY_COMPARE(appearance.dark(), !dark);
        QCOMPARE(switched.size(), 1);
        // A setting of the same name in another group changes nothing. Then "no preference"
        // over a palette of the current look: the reader has taken it once it reports it,
        // and the look has not moved since the switch.
        QGuiApplication::setPalette(paletteWithWindow(dark ? Qt::white : QColor(0x28, 0x28, 0x28)));
        announce(portal, QStringLiteral("org.example.other"), dark ? 1 : 2);
        announce(portal, QStringLiteral("org.freedesktop.appearance"), 0);
        QTRY_COMPARE(appearance.portalScheme(), std::optional<uint>(0));
        QCOMPARE(appearance.dark(), !dark);
        QCOMPARE(switched.size(), 1);
        stopPortal(portal);
    }

    void portalStartedLaterIsFollowed()
    {
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        Appearance appearance(connect());
        QVERIFY(!appearance.dark());
        const Portal portal = startPortal(2, true);
        QVERIFY(portal.object);
        announce(portal, QStringLiteral("org.freedesktop.appearance"), 1);
        QTRY_VERIFY(appearance.dark());
        stopPortal(portal);
    }

    void paletteChangesAreFollowedWithoutAPreference()
    {
        const Portal portal = startPortal(0, true);
        QVERIFY(portal.object);
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        Appearance appearance(connect());
        QVERIFY(!appearance.dark());
        QSignalSpy switched(&appearance, &Appearance::darkChanged);
        QGuiApplication::setPalette(paletteWithWindow(QColor(0x20, 0x20, 0x24)));
        QTRY_VERIFY(appearance.dark());
        QGuiApplication::setPalette(paletteWithWindow(QColor(0xf6, 0xf5, 0xf4)));
        QTRY_VERIFY(!appearance.dark());
        QCOMPARE(switched.size(), 2);
        stopPortal(portal);
    }

    void forcedLookNeverAsksTheDesktop()
    {
        const Portal portal = startPortal(2, true);
        QVERIFY(portal.object);
        qputenv("TAVIX_APPEARANCE", "dark");
        Appearance appearance(connect());
        QVERIFY(appearance.dark());
        QCOMPARE(portal.object->reads.loadRelaxed(), 0);
        QGuiApplication::setPalette(paletteWithWindow(Qt::white));
        QVERIFY(appearance.dark());
        stopPortal(portal);
    }
};

QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"
