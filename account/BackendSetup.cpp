/*
 * Picks the backend the application runs on. backendOptionsFile yields at most one path, and
 * setupBackend tries to turn that file into options for a FirebaseBackend. Each step that yields
 * nothing falls through to the LocalBackend at the end, so callers get a backend in either case.
 */
#include "account/BackendSetup.h"

#include "account/AccountLog.h"
#include "account/FirebaseBackend.h"
#include "account/LocalBackend.h"
#include "account/PropertyList.h"
#include "core/AppInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString backendOptionsFile()
{
    const QString named = qEnvironmentVariable("TAVIX_FIREBASE_OPTIONS");
    if (!named.isEmpty())
        return named; // named on purpose: a missing file is an error, not "none"
    const QString fileName = QString::fromUtf8(AppInfo::firebaseFileName);
    if (fileName.isEmpty())
        return {};
    const QString plist = fileName + QStringLiteral(".plist");
    const QString config =
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
            .filePath(QStringLiteral("tavix/") + plist);
    // The user's copy is tested first, so it overrides one shipped beside the executable.
    if (QFileInfo::exists(config))
        return config;
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(plist);
    if (QCoreApplication::instance() && QFileInfo::exists(beside))
        return beside;
    return {};
}

CloudBackend *setupBackend(const QString &dataFolder, QObject *parent)
{
    qCInfo(lcAccount, "setupFirebase");
    // Forcing the local backend leaves the path empty, which skips both the lookup and the warning
    // below.
    const QString file = qEnvironmentVariable("TAVIX_BACKEND") == QLatin1String("local")
                             ? QString()
                             : backendOptionsFile();
    if (!file.isEmpty()) {
        QString error;
        const auto plist = PropertyList::readFile(file, &error);
        const auto options = plist ? FirebaseOptions::fromPropertyList(*plist) : std::nullopt;
        if (options) {
            // The session is kept where a keychain exists; headless runs can opt out.
            const bool keep = qEnvironmentVariable("TAVIX_KEYCHAIN") != QLatin1String("off");
            return new FirebaseBackend(*options, keep, parent);
        }
        // A file that reads well but does not yield complete options ends here too, just like an
        // unreadable one.
        qCWarning(lcAccount, "Couldn't Firebase load config file");
    }
    return new LocalBackend(dataFolder, parent);
}
