/*
 * Tests how a cloud backend is chosen and set up: PropertyList turns an options file into a map,
 * FirebaseOptions accepts or refuses that map, and setupBackend() returns a FirebaseBackend for
 * usable options or a LocalBackend otherwise. The choice depends on environment variables and on a
 * file below the config folder, so init() resets both before each test. No server is contacted to
 * decide the outcome; the tests look at the class of the returned object. The last test reads back
 * what LocalBackend writes into a new store.
 */
#include "account/BackendSetup.h"
#include "account/FirebaseBackend.h"
#include "account/LocalBackend.h"
#include "account/PropertyList.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {
// One sample for both the parser and the backend choice. It covers string, integer, real, both
// booleans and nesting, besides the keys that the options need.
const QByteArray kOptions =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "  <key>API_KEY</key><string>AIza-test</string>\n"
    "  <key>PROJECT_ID</key><string>demo-tavix</string>\n"
    "  <key>CLIENT_ID</key><string>123-abc.apps.googleusercontent.com</string>\n"
    "  <key>IS_SIGNIN_ENABLED</key><true/>\n"
    "  <key>PORT</key><integer>42</integer>\n"
    "  <key>NESTED</key><dict><key>A</key><array><real>1.5</real><false/></array></dict>\n"
    "</dict>\n"
    "</plist>\n";
} // namespace

class TestBackendSetup : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        // Environment variables belong to the whole process, so a value set by one test or data
        // row would otherwise decide the next one. The config path lies in the new temporary
        // folder, where no options file exists yet.
        qunsetenv("TAVIX_BACKEND");
        qputenv("TAVIX_KEYCHAIN", "off");
        // Keep the user's own config folder out of the way.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath("config").toUtf8());
        qunsetenv("TAVIX_FIREBASE_OPTIONS");
    }

    void readsPropertyLists()
    {
        QString error;
        const auto plist = PropertyList::parse(kOptions, &error);
        QVERIFY2(plist, qPrintable(error));
        // The comparisons are between QVariants, so they check the type as well as the value: an
        // integer element must arrive as qint64 and not as text.
        QCOMPARE(plist->value("API_KEY"), QVariant("AIza-test"));
        QCOMPARE(plist->value("IS_SIGNIN_ENABLED"), QVariant(true));
        QCOMPARE(plist->value("PORT"), QVariant(qint64(42)));
        const QVariantList nested = plist->value("NESTED").toMap().value("A").toList();
        QCOMPARE(nested, (QVariantList{1.5, false}));
        const auto options = FirebaseOptions::fromPropertyList(*plist);
        QVERIFY(options);
        QCOMPARE(options->clientId, QStringLiteral("123-abc.apps.googleusercontent.com"));
    }

    void refusesBrokenPropertyLists_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("empty") << QByteArray();
        // The length is passed because the data begins with a zero byte, where a plain C string
        // would already end.
        QTest::newRow("binary junk") << QByteArray("\x00\xff\xfe bplist00", 13);
        QTest::newRow("not a dict") << QByteArray("<plist><array/></plist>");
        QTest::newRow("value without key")
            << QByteArray("<plist><dict><string>x</string></dict></plist>");
        QTest::newRow("unclosed") << QByteArray("<plist><dict><key>A</key><string>x</dict>");
        QTest::newRow("bad integer")
            << QByteArray("<plist><dict><key>A</key><integer>x</integer></dict></plist>");
        // A hundred arrays opened inside one another; the parser has to come back with a refusal.
        QByteArray deep = "<plist><dict><key>A</key>";
        for (int i = 0; i < 100; ++i)
            deep += "<array>";
        QTest::newRow("too deep") << deep;
    }
    void refusesBrokenPropertyLists()
    {
        QFETCH(QByteArray, data);
        // Refusal is an empty result. No error string is passed here, so that argument has to be
        // optional.
        QVERIFY(!PropertyList::parse(data));
    }

    void optionsNeedKeyAndProject_data()
    {
        QTest::addColumn<QVariantMap>("plist");
        QTest::addColumn<bool>("valid");
        QTest::newRow("complete") << QVariantMap{{"API_KEY", "k"}, {"PROJECT_ID", "demo-tavix"}}
                                  << true;
        QTest::newRow("no key") << QVariantMap{{"PROJECT_ID", "demo-tavix"}} << false;
        QTest::newRow("no project") << QVariantMap{{"API_KEY", "k"}} << false;
        // The project ID becomes part of the server address, so an ID with slashes and dots that
        // could lead to another path must be refused.
        QTest::newRow("project that changes the address")
            << QVariantMap{{"API_KEY", "k"}, {"PROJECT_ID", "../other/x"}} << false;
    }
    void optionsNeedKeyAndProject()
    {
        QFETCH(QVariantMap, plist);
        QFETCH(bool, valid);
        QCOMPARE(FirebaseOptions::fromPropertyList(plist).has_value(), valid);
    }

    void choosesTheBackend_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no options file
        QTest::addColumn<QByteArray>("backendSetting");
        QTest::addColumn<bool>("firebase");
        QTest::newRow("no options file: local") << QByteArray() << QByteArray() << false;
        QTest::newRow("options file: Firebase") << kOptions << QByteArray() << true;
        // Both sources are present in this row: the setting has to win over a valid options file.
        QTest::newRow("TAVIX_BACKEND=local wins") << kOptions << QByteArray("local") << false;
        QTest::newRow("unreadable options: local")
            << QByteArray("<plist><dict><key>API_KEY</key>") << QByteArray() << false;
        QTest::newRow("options without a project: local")
            << QByteArray("<plist><dict><key>API_KEY</key><string>k</string></dict></plist>")
            << QByteArray() << false;
    }
    void choosesTheBackend()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, backendSetting);
        QFETCH(bool, firebase);
        // An empty cell means leaving the variable unset or writing no file, which is the state
        // init() has prepared.
        if (!backendSetting.isEmpty())
            qputenv("TAVIX_BACKEND", backendSetting);
        if (!file.isEmpty()) {
            // This is the tavix folder below the XDG_CONFIG_HOME that init() has set. The file
            // must be written and closed before setupBackend() looks for it; f closes at the end
            // of this block.
            QDir().mkpath(m_dir->filePath("config/tavix"));
            QFile f(m_dir->filePath("config/tavix/GoogleService-Info.plist"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(file);
        }
        // The caller owns the returned backend.
        std::unique_ptr<CloudBackend> backend(setupBackend(m_dir->filePath("data")));
        QVERIFY(backend);
        // qobject_cast gives null for an object of another class. Testing both classes also rules
        // out a third kind of backend.
        QCOMPARE(qobject_cast<FirebaseBackend *>(backend.get()) != nullptr, firebase);
        QCOMPARE(qobject_cast<LocalBackend *>(backend.get()) != nullptr, !firebase);
    }

    void namedOptionsFileThatIsMissingIsAnError()
    {
        qputenv("TAVIX_FIREBASE_OPTIONS", m_dir->filePath("nowhere.plist").toUtf8());
        std::unique_ptr<CloudBackend> backend(setupBackend(m_dir->filePath("data")));
        // The named file does not exist, yet the caller still gets a working object: a
        // LocalBackend.
        QVERIFY(qobject_cast<LocalBackend *>(backend.get()));
    }

    void localBackendSeedsFreshStore()
    {
        // The variable is set just around the constructor, which seeds the store. Removing it at
        // once keeps the value from reaching later tests.
        qputenv("TAVIX_LOCAL_BALANCE_CENTS", "250.5");
        LocalBackend backend(m_dir->filePath("fresh"));
        qunsetenv("TAVIX_LOCAL_BALANCE_CENTS");
        QVERIFY(backend.isOpen());
        DocumentSnapshot balance, settings;
        // The callbacks write to these locals, so the function must not go on until both flags are
        // set.
        bool a = false, b = false;
        backend.getDocument("tokenUsage/" + backend.localUid(), this,
                            [&](const std::optional<CloudError> &, const DocumentSnapshot &d) {
                                balance = d;
                                a = true;
                            });
        backend.getDocument(LocalBackend::settingsPath, this,
                            [&](const std::optional<CloudError> &, const DocumentSnapshot &d) {
                                settings = d;
                                b = true;
                            });
        QTRY_VERIFY(a && b);
        // The balance comes from the variable, fraction included. The markup is seeded as the
        // integer 0, and a new local store has a user signed in from the start.
        QCOMPARE(balance.fields.value("currentBalance"), QVariant(250.5));
        QCOMPARE(settings.fields.value("increasePercentage"), QVariant(qint64(0)));
        QVERIFY(!settings.fields.value("version").toString().isEmpty());
        QVERIFY(backend.currentUser());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// No window is opened here, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(TestBackendSetup)
#include "tst_backendsetup.moc"
