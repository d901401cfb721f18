#pragma once

#include "chat/ChatCompletionsClient.h"

#include <QObject>
#include <QString>
#include <QStringList>

class LanguageModelCatalog;
class SecretStore;

// The user's choice of server and key, behind the settings window: the server address (none:
// OpenRouter; else any OpenAI-compatible server, whose /models then supplies the models on
// offer) and an API key for each, kept in the secret store (the system keychain), never in a
// plain file. The OpenRouter key goes to OpenRouter only, the server's key to that server
// only, and never over plain http to a host other than this machine unless the user allowed
// it for that address. OPENROUTER_API_KEY, as main took it, overrides the stored OpenRouter
// key. Where the keychain does not answer, a key the user enters is kept for the session
// only, and the window says so. Applies every change to the service at once. Main thread.
class ConnectionSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serverAddress READ serverAddress NOTIFY changed)
    Q_PROPERTY(QString defaultServerAddress READ defaultServerAddress CONSTANT)
    Q_PROPERTY(bool usesOpenRouter READ usesOpenRouter NOTIFY changed)
    // The key of the service in use (OpenRouter's, or the user's own server's).
    Q_PROPERTY(bool hasKey READ hasKey NOTIFY changed)
    // The key as shown: its first and last few characters ("sk-or…3f9a").
    Q_PROPERTY(QString maskedKey READ maskedKey NOTIFY changed)
    Q_PROPERTY(bool keyFromEnvironment READ keyFromEnvironment NOTIFY changed)
    // Where the key is kept, or what went wrong with the keychain.
    Q_PROPERTY(QString keyNote READ keyNote NOTIFY changed)
    // The server's key is not sent: the address is plain http to another machine, and the
    // user has not allowed it.
    Q_PROPERTY(bool keyWithheld READ keyWithheld NOTIFY changed)
    // The stored server and key have been read (the keychain answers asynchronously).
    Q_PROPERTY(bool loaded READ isLoaded NOTIFY changed)
    // Neither a key nor a server of one's own: no request can succeed.
    Q_PROPERTY(bool needsSetup READ needsSetup NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY checkChanged)
    Q_PROPERTY(QString checkMessage READ checkMessage NOTIFY checkChanged)
    Q_PROPERTY(bool checkOk READ checkOk NOTIFY checkChanged)
    Q_PROPERTY(QStringList models READ models NOTIFY checkChanged)
    Q_PROPERTY(QString modelsText READ modelsText NOTIFY checkChanged)
public:
    enum class KeySource { None, Environment, Keychain, Session, ConfigFile };
    static constexpr const char *keyName = "openrouter-api-key";
    static constexpr const char *serverKeyName = "server-api-key";

    // settingsFile: the INI file of settings that are not secret (and of the key that older
    // versions kept there, which is moved to the secret store).
    ConnectionSettings(ChatCompletionsClient *service, SecretStore *secrets, QString settingsFile,
                       QObject *parent = nullptr);

    // The catalog that offers the models of the user's own server; none is told until set.
    void setLanguageModels(LanguageModelCatalog *catalog) { m_languageModels = catalog; }

    // The key given in the environment (ChatCompletionsConfig::takeEnvironmentKey), which
    // overrides the stored one; set before load.
    void setEnvironmentKey(const QString &key) { m_envKey = key.trimmed(); }

    // Reads the stored server and key and applies them; `loaded` follows.
    void load();
    bool isLoaded() const { return m_loaded; }

    QString serverAddress() const { return m_server.toString(); }
    static QString defaultServerAddress();
    bool usesOpenRouter() const { return m_server.isEmpty(); }
    bool hasKey() const { return !currentKey().isEmpty(); }
    bool keyWithheld() const;
    QString maskedKey() const;
    bool keyFromEnvironment() const { return usesOpenRouter() && !m_envKey.isEmpty(); }
    KeySource keySource() const { return usesOpenRouter() ? m_source : m_serverSource; }
    QString keyNote() const;
    bool needsSetup() const;
    bool checking() const { return m_checking; }
    QString checkMessage() const { return m_checkMessage; }
    bool checkOk() const { return m_checkOk; }
    QStringList models() const { return m_models; }
    QString modelsText() const
    {
        return m_models.isEmpty() ? QStringLiteral("None yet: Check asks the server for its list.")
                                  : m_models.join(QStringLiteral(", "));
    }

    // Keeps the key of the service in use (an empty one removes it). Returns why it was
    // refused, else empty; where it is kept is told through keyNote once the store answered.
    Q_INVOKABLE QString setKey(const QString &key);
    // Sends the server's key over plain http to this server address from now on.
    Q_INVOKABLE void allowPlainKey();
    // Points requests at this server ("" or OpenRouter's address: OpenRouter) and reads its
    // models. Returns why the address was refused, else empty.
    Q_INVOKABLE QString setServerAddress(const QString &address);
    // Asks the server whether it answers and takes the key; checkMessage tells.
    Q_INVOKABLE void check();

signals:
    void changed();
    void checkChanged();
    void loaded();

private:
    QString effectiveKey() const { return m_envKey.isEmpty() ? m_key : m_envKey; }
    QString currentKey() const { return usesOpenRouter() ? effectiveKey() : m_serverKey; }
    void apply();
    void loadServerKey();
    void keepServerKey(const QString &key);
    // Writes a key to the secret store; where it is kept then follows in `source`.
    void writeKey(const char *name, QString ConnectionSettings::*key,
                  KeySource ConnectionSettings::*source, const QString &value);
    void finishLoading();
    void forgetFileKey();

    ChatCompletionsClient *m_service;
    SecretStore *m_secrets;
    LanguageModelCatalog *m_languageModels = nullptr;
    QString m_settingsFile;
    ChatCompletionsConfig m_base; // the environment's: OpenRouter's address, tests' loopback
    QString m_envKey;
    QString m_key; // the stored one, or the session's
    QString m_fileKey;
    QUrl m_server;
    KeySource m_source = KeySource::None;
    QString m_serverKey;
    KeySource m_serverSource = KeySource::None;
    // The plain http address the user allowed the server's key to go to.
    QString m_plainKeyAllowed;
    QString m_keychainProblem;
    bool m_loaded = false;
    bool m_checking = false;
    int m_checkGeneration = 0;
    QString m_checkMessage;
    bool m_checkOk = false;
    QStringList m_models;
};
