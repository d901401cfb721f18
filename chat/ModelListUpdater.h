#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

class ChatCompletionsClient;
class LanguageModelCatalog;
class QNetworkAccessManager;
class QNetworkReply;

// Keeps the catalog's copy of OpenRouter's model list: reads the copy kept on disk at start,
// fetches the public list (no key needed) in the background, and on success hands it to the
// catalog and keeps it on disk. A list that cannot be fetched or read (offline, slow, too
// large, malformed) leaves the last good one in place and says so in `note`. With a server of
// the user's own there is nothing to fetch here: its models come from its /models. Main thread.
class ModelListUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY changed)
    // For the settings window: how many models, from when, or why the last fetch failed.
    Q_PROPERTY(QString note READ note NOTIFY changed)
    Q_PROPERTY(bool failed READ failed NOTIFY changed)
public:
    // A fetch that has not ended after this long is given up.
    static constexpr int defaultTimeoutMs = 20000;

    // listFile: where the list is kept between runs.
    ModelListUpdater(LanguageModelCatalog *catalog, QString listFile, QObject *parent = nullptr);
    ~ModelListUpdater() override;

    // The client whose server the list is fetched from; nothing is fetched until it is set.
    void setClient(ChatCompletionsClient *client) { m_client = client; }
    void setTimeout(int ms) { m_timeoutMs = ms; }

    // Reads the kept list into the catalog; a missing or damaged file is only noted.
    void loadKept();
    // Fetches the list anew; does nothing while a fetch runs or on a server of one's own.
    Q_INVOKABLE void refresh();

    bool refreshing() const { return m_reply || m_parsing; }
    QString note() const { return m_note; }
    bool failed() const { return m_failed; }
    QString listFile() const { return m_listFile; }

signals:
    void changed();
    // A fetch ended, well or not.
    void refreshed(bool ok);

private:
    void finish(QNetworkReply *reply);
    void fail(const QString &why);
    void describe();
    // When the catalog's list was fetched, as the user reads dates.
    QString listedAtText() const;

    QPointer<ChatCompletionsClient> m_client;
    QPointer<LanguageModelCatalog> m_catalog;
    QString m_listFile;
    QNetworkAccessManager *m_nam = nullptr;
    QNetworkReply *m_reply = nullptr;
    QString m_abortReason;
    int m_timeoutMs = defaultTimeoutMs;
    bool m_parsing = false;
    QString m_note;
    bool m_failed = false;
};
