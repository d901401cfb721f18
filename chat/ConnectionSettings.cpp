/*
 * Turns the stored and entered choices of server and key into the configuration the chat client
 * sends with. Loading is a chain of asynchronous steps: load reads the settings file and the
 * OpenRouter key, loadServerKey the server's key, and finishLoading then applies the lot. Later
 * edits change the members first, call apply to push them into the client, emit changed, and leave
 * the slower keychain write to report back through writeKey. An empty m_server means OpenRouter
 * throughout, and it decides which of the two keys apply, the notes and the setters work on.
 */
#include "chat/ConnectionSettings.h"

#include "core/LanguageModelCatalog.h"
#include "core/SecretStore.h"

#include <QHostAddress>
#include <QSettings>

namespace {
const QString kServerSetting = QStringLiteral("server/address");
const QString kFileKeySetting = QStringLiteral("openrouter/apiKey");
const QString kPlainKeySetting = QStringLiteral("server/plainKeyAllowed");

// A key goes into a header: printable ASCII without spaces, and of a sane length.
bool isValidKey(const QString &key)
{
    // An empty key passes, because setting an empty key is how one is removed. Exactly 1024
    // characters is still accepted.
    if (key.size() > 1024)
        return false;
    for (const QChar c : key) {
        // Accepts 0x21 to 0x7e, so line breaks, tabs and non-ASCII letters are refused along with
        // spaces.
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

bool isThisMachine(const QString &host)
{
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}

// Where requests go: a key kept for one server never follows the address to another.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
               b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}
} // namespace

// The client's configuration at this moment becomes the base that apply copies each time, so
// whatever was set on the client before construction survives later changes of server and key.
ConnectionSettings::ConnectionSettings(ChatCompletionsClient *service, SecretStore *secrets,
                                       QString settingsFile, QObject *parent)
    : QObject(parent), m_service(service), m_secrets(secrets),
      m_settingsFile(std::move(settingsFile)), m_base(service->config())
{
    // needsSetup asks the client whether it is configured, so a change of the client's
    // configuration has to be announced as a change here too.
    connect(m_service, &ChatCompletionsClient::configChanged, this, &ConnectionSettings::changed);
}

QString ConnectionSettings::defaultServerAddress()
{
    return QStringLiteral("https://openrouter.ai/api/v1");
}

// Returns before the keys are known: the store answers through callbacks, and isLoaded stays false
// until the last of them reaches finishLoading. Each branch below must end in loadServerKey, or
// loading would never finish.
void ConnectionSettings::load()
{
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    const QUrl server(settings.value(kServerSetting).toString(), QUrl::StrictMode);
    // An address that does not parse, or has no host, falls back to the empty one, which means
    // OpenRouter.
    m_server = server.isValid() && !server.host().isEmpty() ? server : QUrl();
    m_fileKey = settings.value(kFileKeySetting).toString().trimmed();
    m_plainKeyAllowed = settings.value(kPlainKeySetting).toString();
    if (!isValidKey(m_fileKey))
        m_fileKey.clear();
    // The key of the environment stands as it is, and nothing is stored meanwhile.
    m_base.apiKey.clear();
    // With a key from the environment the stored OpenRouter key is not even read, so m_key stays
    // empty; effectiveKey prefers m_envKey anyway. The server's key is still loaded.
    if (!m_envKey.isEmpty()) {
        m_source = KeySource::Environment;
        return loadServerKey();
    }
    m_secrets->read(QLatin1String(keyName), this,
                    [this](const std::optional<QString> &secret, const QString &error) {
                        if (secret && !secret->isEmpty()) {
                            m_key = *secret;
                            m_source = KeySource::Keychain;
                            // Kept safe now: the plain copy goes.
                            forgetFileKey();
                            return loadServerKey();
                        }
                        // An empty error with no secret means the store answered and holds
                        // nothing, which is the case where a key from the file can be moved. An
                        // error means it did not answer.
                        if (!error.isEmpty())
                            m_keychainProblem = error;
                        if (m_fileKey.isEmpty())
                            return loadServerKey();
                        // A key an older version kept in the settings file moves to the
                        // keychain; where there is none it is used from the file meanwhile.
                        m_key = m_fileKey;
                        m_source = KeySource::ConfigFile;
                        // The store has just failed to read, so no write is tried and the file
                        // keeps its copy.
                        if (!error.isEmpty())
                            return loadServerKey();
                        // The file's copy is dropped only in the success branch. After a failed
                        // write the source stays ConfigFile and the key is read from the file
                        // again at the next start.
                        m_secrets->write(QLatin1String(keyName), m_key, this,
                                         [this](const QString &writeError) {
                                             if (writeError.isEmpty()) {
                                                 m_source = KeySource::Keychain;
                                                 forgetFileKey();
                                             } else {
                                                 m_keychainProblem = writeError;
                                             }
                                             loadServerKey();
                                         });
                    });
}

// Second step of loading, reached from each outcome of the first. It needs m_server and m_key
// settled already, since it decides whether the one old key belongs to the server.
void ConnectionSettings::loadServerKey()
{
    m_secrets->read(QLatin1String(serverKeyName), this,
                    [this](const std::optional<QString> &secret, const QString &error) {
                        if (secret && !secret->isEmpty()) {
                            m_serverKey = *secret;
                            m_serverSource = KeySource::Keychain;
                            return finishLoading();
                        }
                        if (!error.isEmpty())
                            m_keychainProblem = error;
                        // Before servers had keys of their own, the one key went to whichever
                        // service was in use: one that is not OpenRouter's, kept while a server
                        // of one's own was set, was that server's.
                        if (!usesOpenRouter() && !m_key.isEmpty() &&
                            !m_key.startsWith(QLatin1String("sk-or-")) && error.isEmpty()) {
                            // Copied before m_key is cleared, as the text is still needed for
                            // keepServerKey.
                            const QString key = m_key;
                            m_key.clear();
                            m_source = m_envKey.isEmpty() ? KeySource::None : m_source;
                            keepServerKey(key);
                            m_secrets->write(QLatin1String(keyName), QString(), this,
                                             [](const QString &) {});
                        }
                        finishLoading();
                    });
}

// Last step of loading. m_loaded is set and the configuration applied before the signals go out,
// so a listener that reads needsSetup or sends a request at once finds the final state.
void ConnectionSettings::finishLoading()
{
    m_loaded = true;
    apply();
    emit changed();
    emit loaded();
    // A server of one's own says which models it offers.
    if (!usesOpenRouter())
        check();
}

void ConnectionSettings::forgetFileKey()
{
    // With no key from the file in hand there is nothing to remove, and the settings file is not
    // touched. m_key is a separate copy and stays in use.
    if (m_fileKey.isEmpty())
        return;
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.remove(kFileKeySetting);
    settings.sync();
    m_fileKey.clear();
}

// The one place that hands a configuration to the client. It must run after a change to m_server,
// either key or the plain-http permission, and before check, which reads the configuration back
// from the client.
void ConnectionSettings::apply()
{
    ChatCompletionsConfig config = m_base;
    // Three cases: OpenRouter gets the environment's key or else the stored one; a server whose
    // key is withheld gets an empty key, so requests still go out but without it; another server
    // gets its own key. The OpenRouter key is not a fallback for a missing server key.
    config.apiKey = usesOpenRouter() ? effectiveKey() : keyWithheld() ? QString() : m_serverKey;
    config.serverRoot = m_server;
    m_service->setConfig(config);
}

bool ConnectionSettings::keyWithheld() const
{
    return !usesOpenRouter() && !m_serverKey.isEmpty() &&
           m_server.scheme() == QLatin1String("http") && !isThisMachine(m_server.host()) &&
           m_plainKeyAllowed != m_server.toString();
}

void ConnectionSettings::allowPlainKey()
{
    // Permission is taken only while a key is actually being held back, so none is recorded in
    // advance for https, this machine or a server without a key.
    if (!keyWithheld())
        return;
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    settings.setValue(kPlainKeySetting, m_server.toString());
    settings.sync();
    m_plainKeyAllowed = m_server.toString();
    apply();
    emit changed();
}

QString ConnectionSettings::maskedKey() const
{
    const QString key = currentKey();
    if (key.isEmpty())
        return {};
    // Showing nine characters of a short key would give most of it away, so up to 12 characters
    // become dots alone, one each. A longer key shows its first 5 and last 4 around a fixed 8
    // dots, so a 40-character key appears as 17 characters and its length is not told.
    if (key.size() <= 12)
        return QString(key.size(), QChar(0x2022));
    return key.left(5) + QString(8, QChar(0x2022)) + key.right(4);
}

// The order of the tests is the order of importance: a key that is not sent is reported before
// where it is kept, and a keychain problem before the plain statement that there is no key.
QString ConnectionSettings::keyNote() const
{
    if (!usesOpenRouter()) {
        if (keyWithheld())
            return QStringLiteral("Not sent: the connection to %1 is not encrypted, so anyone on "
                                  "the way could read the key")
                .arg(m_server.host());
        switch (m_serverSource) {
        case KeySource::Keychain:
            return QStringLiteral("Kept in the system keychain, for this server only");
        case KeySource::Session:
            return QStringLiteral("No keychain answered (%1): the key is kept until Tavix quits")
                .arg(m_keychainProblem);
        default:
            break;
        }
        if (!m_keychainProblem.isEmpty())
            return QStringLiteral("No keychain answered (%1): a key entered now is kept until "
                                  "Tavix quits")
                .arg(m_keychainProblem);
        return QStringLiteral("No key: fine for a server that needs none. Your OpenRouter key "
                              "is never sent here");
    }
    switch (m_source) {
    case KeySource::Environment:
        return QStringLiteral("From OPENROUTER_API_KEY, which overrides the key kept here");
    case KeySource::Keychain:
        return QStringLiteral("Kept in the system keychain");
    case KeySource::Session:
        return QStringLiteral("No keychain answered (%1): the key is kept until Tavix quits")
            .arg(m_keychainProblem);
    case KeySource::ConfigFile:
        return QStringLiteral("Read from the settings file; no keychain answered (%1), so it "
                              "stays there")
            .arg(m_keychainProblem);
    case KeySource::None:
        break;
    }
    if (!m_keychainProblem.isEmpty())
        return QStringLiteral("No keychain answered (%1): a key entered now is kept until "
                              "Tavix quits")
            .arg(m_keychainProblem);
    return QStringLiteral("No key yet: OpenRouter needs one");
}

bool ConnectionSettings::needsSetup() const
{
    // False until loading is done, so the setup prompt does not flash up while the keychain is
    // still being asked.
    return m_loaded && !m_service->isConfigured();
}

// Works on the key of the service in use. The new key takes effect at once and the keychain write
// follows, so an empty return means accepted, not yet stored.
QString ConnectionSettings::setKey(const QString &key)
{
    const QString trimmed = key.trimmed();
    if (!isValidKey(trimmed))
        return QStringLiteral("An API key has no spaces or special characters");
    if (!usesOpenRouter()) {
        keepServerKey(trimmed);
        return {};
    }
    m_key = trimmed;
    // An environment key stays the source because it stays the one sent; the key entered here is
    // stored behind it. Otherwise the key counts as the session's until writeKey hears that the
    // store took it.
    m_source = !m_envKey.isEmpty() ? KeySource::Environment
               : trimmed.isEmpty() ? KeySource::None
                                   : KeySource::Session;
    apply();
    emit changed();
    writeKey(keyName, &ConnectionSettings::m_key, &ConnectionSettings::m_source, trimmed);
    return {};
}

// An empty key removes the server's key, in memory and in the store. setServerAddress uses this
// when the server changes.
void ConnectionSettings::keepServerKey(const QString &key)
{
    m_serverKey = key;
    m_serverSource = key.isEmpty() ? KeySource::None : KeySource::Session;
    apply();
    emit changed();
    writeKey(serverKeyName, &ConnectionSettings::m_serverKey, &ConnectionSettings::m_serverSource,
             key);
}

// Serves both keys through member pointers, so the callback looks at the field as it is when the
// store answers, not as it was when the write began.
void ConnectionSettings::writeKey(const char *name, QString ConnectionSettings::*key,
                                  KeySource ConnectionSettings::*source, const QString &value)
{
    m_secrets->write(
        QLatin1String(name), value, this, [this, key, source, value](const QString &error) {
            // If "A" and then "B" are set quickly, the answer for "A" finds "B" in the field and
            // is ignored, so it cannot mark the newer key as stored or report an outdated error.
            if (this->*key != value)
                return; // a later key has been set meanwhile
            if (error.isEmpty()) {
                m_keychainProblem.clear();
                if (this->*source != KeySource::Environment)
                    this->*source = value.isEmpty() ? KeySource::None : KeySource::Keychain;
                // Kept safe now: an older version's plain copy goes.
                if (key == &ConnectionSettings::m_key)
                    forgetFileKey();
            } else {
                // The key stays in use for this session and is not written
                // anywhere else.
                m_keychainProblem = error;
            }
            emit changed();
        });
}

QString ConnectionSettings::setServerAddress(const QString &address)
{
    QString text = address.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    // A pasted endpoint is taken for its API root.
    for (const QString &tail : {QStringLiteral("/chat/completions"), QStringLiteral("/models")}) {
        if (text.endsWith(tail))
            text.chop(tail.size());
    }
    QUrl server;
    // Empty text and OpenRouter's own addresses leave the URL empty, the form that usesOpenRouter
    // tests for.
    if (!text.isEmpty() && text != defaultServerAddress() &&
        text != QLatin1String("https://openrouter.ai")) {
        server = QUrl(text, QUrl::StrictMode);
        const QString scheme = server.scheme();
        // A name or password in the address, a query or a fragment is refused: this is a root that
        // endpoint paths are added to, and the address is stored in the settings file.
        if (!server.isValid() || server.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
            !server.userInfo().isEmpty() || server.hasQuery() || server.hasFragment())
            return QStringLiteral("Enter the server's address, such as http://127.0.0.1:8080/v1");
    }
    QSettings settings(m_settingsFile, QSettings::IniFormat);
    if (server.isEmpty())
        settings.remove(kServerSetting);
    else
        settings.setValue(kServerSetting, server.toString());
    settings.sync();
    // Nothing in memory has changed up to here, so after a failed write the old server, key and
    // permission stay in use.
    if (settings.status() != QSettings::NoError)
        return QStringLiteral("Could not write the settings file %1").arg(m_settingsFile);
    // The server's key was given for the server it was entered for, and permission to send it
    // in the clear for that address alone.
    const bool otherServer = !sameOrigin(server, m_server);
    if (server.toString() != m_plainKeyAllowed && !m_plainKeyAllowed.isEmpty()) {
        settings.remove(kPlainKeySetting);
        settings.sync();
        m_plainKeyAllowed.clear();
    }
    m_server = server;
    // The new address is set already and keepServerKey empties the key before it applies, so the
    // client is not given the new address together with the old server's key.
    if (otherServer && !m_serverKey.isEmpty())
        keepServerKey(QString());
    // The old list belongs to the old address, so the catalog is emptied too until the check below
    // brings the new one.
    m_models.clear();
    if (m_languageModels)
        m_languageModels->setServerModels({});
    apply();
    emit changed();
    check();
    return {};
}

void ConnectionSettings::check()
{
    // Each call makes earlier ones stale: if check 4 is still out when check 5 starts, the answer
    // to 4 sees 5 here and changes nothing, whichever arrives first.
    const int generation = ++m_checkGeneration;
    m_checking = true;
    m_checkMessage = QStringLiteral("Checking…");
    m_checkOk = false;
    emit checkChanged();
    const ChatCompletionsConfig config = m_service->config();
    m_service->checkServer(config, this,
                           [this, generation](const ChatCompletionsClient::ServerCheck &result) {
                               if (generation != m_checkGeneration)
                                   return; // the address or key changed meanwhile
                               m_checking = false;
                               m_checkOk = result.ok;
                               m_checkMessage = result.message;
                               // The models on offer follow the server; a server that could
                               // not say keeps what it said before.
                               if (!usesOpenRouter() && result.ok) {
                                   m_models = result.models;
                                   if (m_languageModels)
                                       m_languageModels->setServerModels(m_models);
                               }
                               emit checkChanged();
                           });
}
