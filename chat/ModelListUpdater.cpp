/*
 * Runs one fetch at a time through two phases: refresh() starts the download, finish() judges the
 * reply and sends the body to a pool thread for parsing, and the watcher's handler stores the
 * result in the catalog and on disk. m_reply marks the first phase and m_parsing the second, and
 * refreshing() is true in either. A fetch that goes wrong ends in fail(), which leaves the catalog
 * alone and explains itself in m_note. The catalog and the client are held by QPointer, so they
 * are tested again before use.
 */
#include "chat/ModelListUpdater.h"

#include "chat/ChatCompletionsClient.h"
#include "chat/ChatLog.h"
#include "chat/ModelListWire.h"
#include "core/LanguageModelCatalog.h"

#include <QFutureWatcher>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QtConcurrent>

ModelListUpdater::ModelListUpdater(LanguageModelCatalog *catalog, QString listFile, QObject *parent)
    : QObject(parent), m_catalog(catalog), m_listFile(std::move(listFile))
{
    describe();
}

ModelListUpdater::~ModelListUpdater()
{
    // A fetch cut short here reports to nobody.
    if (m_reply) {
        // Disconnected first because abort() emits finished() at once, which would run finish()
        // and emit signals from an object being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void ModelListUpdater::loadKept()
{
    if (!m_catalog || m_listFile.isEmpty())
        return;
    QString error;
    if (!m_catalog->readList(m_listFile, &error)) {
        qCWarning(lcChat).noquote() << "The kept list of models was not read:" << error;
        m_failed = true;
        m_note = QStringLiteral("The kept list of models could not be read (%1).").arg(error);
        emit changed();
        return;
    }
    describe();
}

void ModelListUpdater::refresh()
{
    // refreshing() also covers the parsing phase, so a second call cannot start a download whose
    // result would race the first.
    if (refreshing() || !m_client || !m_catalog)
        return;
    const ChatCompletionsConfig config = m_client->config();
    if (!config.usesOpenRouter() || !config.baseUrl.isValid())
        return;
    if (!m_nam)
        m_nam = new QNetworkAccessManager(this);
    // The list is public: no key goes with it.
    QNetworkRequest request(config.modelsUrl());
    // A redirect is not followed: a 301 reaches finish() as the final status and fails there.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // When this runs out Qt aborts the reply with OperationCanceledError, the same error the size
    // check below causes; m_abortReason tells the two apart.
    request.setTransferTimeout(m_timeoutMs);
    m_abortReason.clear();
    m_reply = m_nam->get(request);
    QNetworkReply *reply = m_reply;
    // A list too large to be real is not read to its end.
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received) {
        if (received > ModelListWire::maxBytes && reply->isRunning()) {
            // Set before abort(), which emits finished() straight away: finish() already reads the
            // reason during that call.
            m_abortReason = QStringLiteral("the list is too large");
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
    emit changed();
}

void ModelListUpdater::finish(QNetworkReply *reply)
{
    // Deleted later, not now, since this runs inside the reply's own signal.
    reply->deleteLater();
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Must come before the test for a cancelled reply, or a list that is too large would be
    // reported as a timeout.
    if (!m_abortReason.isEmpty())
        return fail(m_abortReason);
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return fail(QStringLiteral("no answer within %1 s").arg(m_timeoutMs / 1000.0));
    // Status 0 means that no HTTP status arrived; the network error tested next then gives the
    // reason.
    if (status != 200 && status != 0)
        return fail(QStringLiteral("the server answered %1").arg(status));
    if (reply->error() != QNetworkReply::NoError)
        return fail(reply->errorString());

    // Reading a list of hundreds of entries takes a few milliseconds: off the main thread.
    m_parsing = true;
    emit changed();
    auto *watcher =
        new QFutureWatcher<std::pair<std::optional<QList<LanguageModel>>, QString>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_parsing = false;
        auto [models, error] = watcher->result();
        if (!models)
            return fail(error);
        // The catalog may have been destroyed while the list was being parsed.
        if (!m_catalog)
            return;
        m_catalog->setListedModels(*models, QDateTime::currentDateTimeUtc());
        QString writeError;
        // A failed write is only logged: the catalog already has the new list, so the refresh
        // still counts as a success.
        if (!m_catalog->writeList(m_listFile, &writeError))
            qCWarning(lcChat).noquote() << "The list of models was not kept:" << writeError;
        // Cleared before describe(), whose changed() makes listeners read both values.
        m_failed = false;
        describe();
        emit refreshed(true);
    });
    // The body is read here, on the reply's thread, and moved into the task, which touches neither
    // the reply nor this object.
    watcher->setFuture(QtConcurrent::run([body = reply->readAll()] {
        QString error;
        auto models = ModelListWire::parse(body, &error);
        return std::make_pair(std::move(models), error);
    }));
}

void ModelListUpdater::fail(const QString &why)
{
    qCInfo(lcChat).noquote() << "OpenRouter's list of models was not refreshed:" << why;
    m_failed = true;
    const QString kept = m_catalog && !m_catalog->listedModels().isEmpty()
                             ? QStringLiteral("keeping the list of %1").arg(listedAtText())
                             : QStringLiteral("offering the built-in models");
    m_note = QStringLiteral("Could not refresh the models (%1); %2.").arg(why, kept);
    emit changed();
    emit refreshed(false);
}

void ModelListUpdater::describe()
{
    const int count = m_catalog ? int(m_catalog->listedModels().size()) : 0;
    m_note = count == 0 ? QStringLiteral("The built-in models, until OpenRouter's list is fetched.")
                        : QStringLiteral("%1 models, listed %2").arg(count).arg(listedAtText());
    emit changed();
}

QString ModelListUpdater::listedAtText() const
{
    return m_catalog ? QLocale().toString(m_catalog->listedAt().toLocalTime(), QLocale::ShortFormat)
                     : QString();
}
