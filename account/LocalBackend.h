#pragma once

#include "account/CloudBackend.h"
#include "account/LocalDocumentStore.h"

#include <QHash>

#include <functional>

// The embedded backend: the same documents, fields and units as the cloud one, kept in a
// SQLite file in the data folder (LocalDocumentStore), with one local user. Listeners also
// hear of another client's writes to the same file.
class LocalBackend : public CloudBackend {
    Q_OBJECT
public:
    static constexpr const char *fileName = "account.sqlite";
    static constexpr const char *settingsPath = "settings/app";
    static constexpr double defaultBalanceCents = 1000;

    // Opens (and on first use creates and seeds) <dataFolder>/account.sqlite.
    explicit LocalBackend(const QString &dataFolder, QObject *parent = nullptr);
    ~LocalBackend() override;

    bool isOpen() const { return m_store.isOpen(); }
    QString errorString() const { return m_store.errorString(); }
    QString localUid() const;
    // Every usage record of the local user (one per booked request), by path.
    QList<DocumentSnapshot> usageRecords(QString *error = nullptr) const;
    // The details kept beside each usage record (BalanceMeter::details), by message id.
    QHash<QString, QVariantMap> usageDetails() const;
    // What the booked requests took from the balance, in cents.
    double spentCents() const;
    // The budget is what was spent plus what is left: setting it sets the balance to the
    // budget minus what was spent (below zero when more was spent). Tells balance listeners.
    std::optional<CloudError> setBudget(double budgetCents);
    std::optional<double> budgetCents() const;
    // How often other clients' changes are looked for while listeners exist.
    void setPollInterval(int milliseconds);

    // Writes a data folder for pictures and tests: signed in or out, and a balance (none:
    // no balance document). Returns an error message, empty on success.
    static QString writeFixture(const QString &dataFolder, bool signedIn,
                                std::optional<double> balanceCents);

    std::optional<CloudUser> currentUser() const override;
    QString clientId() const override;
    bool signsInLocally() const override { return true; }
    void signInWithGoogle(const QString &idToken, const QString &accessToken, QObject *context,
                          UserHandler handler) override;
    void signOut(QObject *context, ErrorHandler handler) override;

    void getDocument(const QString &path, QObject *context, DocumentHandler handler) override;
    void listDocuments(const QString &collectionPath, QObject *context,
                       ListHandler handler) override;
    void setDocument(const QString &path, const QVariantMap &fields, QObject *context,
                     ErrorHandler handler) override;
    void updateDocument(const QString &path, const QVariantMap &fields, QObject *context,
                        ErrorHandler handler) override;
    void decrementField(const QString &path, const QString &field, double amount, QObject *context,
                        ErrorHandler handler) override;
    void createAndDecrement(const QString &path, const QVariantMap &fields,
                            const QString &decrementPath, const QString &field, double amount,
                            QObject *context, CreateHandler handler) override;
    quint64 addSnapshotListener(const QString &path, QObject *context,
                                SnapshotHandler handler) override;
    void removeSnapshotListener(quint64 id) override;

private:
    void rememberRunningVersion();
    struct Listener {
        QString path;
        QPointer<QObject> context;
        SnapshotHandler handler;
        std::optional<DocumentSnapshot> last;
    };

    bool seed();
    // Checks the path, runs `work` in one transaction, tells listeners and the caller.
    void writeDocument(const QString &path, QObject *context, ErrorHandler handler,
                       const std::function<std::optional<CloudError>()> &work);
    void scheduleRefresh();
    void refreshListeners();

    LocalDocumentStore m_store;
    QHash<quint64, Listener> m_listeners;
    quint64 m_nextListener = 1;
    bool m_refreshQueued = false;
};
