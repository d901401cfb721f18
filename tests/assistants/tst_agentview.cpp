#include "StoreFixture.h"
#include "core/Clock.h"

#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>

Q_IMPORT_QML_PLUGIN(TavixPlugin)

// Hands the QML tests a fresh real store per test and a clock that moves when told.
class Fixture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // A new store (temporary folder, default assistant made); returns its main context.
    // listed: its catalog holds the short OpenRouter list of StoreFixture::useListedModels.
    Q_INVOKABLE QObject *openStore(bool listed = false)
    {
        // Earlier stores stay open until the end: views of earlier tests may still point
        // into them while they are being torn down.
        m_store = new StoreFixture(this);
        if (listed)
            m_store->useListedModels();
        // Returned to QML, but owned here: the engine must not collect them.
        QQmlEngine::setObjectOwnership(m_store, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(m_store->context(), QQmlEngine::CppOwnership);
        return m_store->context();
    }
    Q_INVOKABLE QObject *store() const { return m_store; }
    Q_INVOKABLE void advanceClock(int ms) { m_clock.advance(ms); }
    // Where to write pictures of the window (TAVIX_SCREENSHOT_DIR); empty: none.
    Q_INVOKABLE QString screenshotDir() const
    {
        return qEnvironmentVariable("TAVIX_SCREENSHOT_DIR");
    }

    ManualClock m_clock;

private:
    StoreFixture *m_store = nullptr;
};

class Setup : public QObject {
    Q_OBJECT
public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        auto *fixture = new Fixture(engine);
        engine->rootContext()->setContextProperty(QStringLiteral("fixture"), fixture);
    }
};

QUICK_TEST_MAIN_WITH_SETUP(tst_agentview, Setup)
#include "tst_agentview.moc"
