/*
 * Opens the store in a loop: a failed attempt is explained in a window, the chosen repair changes
 * the data folder, and the next pass tries the open again. The kind of failure decides which
 * choices are offered, and the action string that comes back decides what is done. Success is
 * reported only when the app itself has opened the store, never straight after a repair. Quitting,
 * closing the window or a repair that fails ends the loop with false.
 */
#include "app/StoreOpening.h"

#include "app/AppLog.h"
#include "app/StartupProblem.h"
#include "app/TavixApp.h"
#include "records/StoreFile.h"
#include "records/StoreRecovery.h"

#include <QCoreApplication>
#include <QDebug>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("StoreOpening", text);
}

// A message written to follow "could not…", as a text of its own.
QString sentence(QString text)
{
    // Indexing an empty string is not allowed, so an empty message skips this and comes out as a
    // lone full stop; "disk is full" becomes "Disk is full."
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(QLatin1Char('.')))
        text += QLatin1Char('.');
    return text;
}

const QString kRecover = QStringLiteral("recover");
const QString kEmpty = QStringLiteral("empty");
const QString kQuit = QStringLiteral("quit");
const QString kOpen = QStringLiteral("open");
} // namespace

bool openStoreAsking(TavixApp &app, const QString &dataFolder, const QString &picture)
{
    for (;;) {
        QString error;
        // Reset on each pass, so a retry that fails is explained by its own cause and not by the
        // one before.
        StoreFile::Failure failure = StoreFile::Failure::None;
        if (app.openStore(&error, &failure))
            return true;
        qCCritical(lcApp).noquote() << "Could not open the store:" << error;
        StartupProblem problem;
        problem.detail = sentence(error);
        switch (failure) {
        case StoreFile::Failure::Damaged:
            problem.headline = tr("The Chat Store Is Damaged");
            problem.detail +=
                QLatin1String("\n\n") +
                tr("Tavix can copy every chat it can still read into a new store, or start with "
                   "an empty one. Either way the damaged file is kept in the data folder under "
                   "a dated name.");
            problem.choices = {
                {kRecover, tr("Recover Chats")}, {kEmpty, tr("Start Empty")}, {kQuit, tr("Quit")}};
            break;
        case StoreFile::Failure::Foreign:
            problem.headline = tr("Tavix Cannot Open Its Store");
            problem.detail += QLatin1String("\n\n") +
                              tr("Start Empty keeps that file in the data folder under a dated "
                                 "name and makes a new store.");
            // Quit comes first here, so Return leaves the file where it is; for a damaged store
            // the first choice is recovery.
            problem.choices = {{kQuit, tr("Quit")}, {kEmpty, tr("Start Empty")}};
            break;
        default: // a newer Tavix's store, or a file that cannot be reached: nothing to change
            problem.headline = tr("Tavix Cannot Open Its Store");
            problem.choices = {{kQuit, tr("Quit")}};
            break;
        }
        const QString choice = problem.ask(picture);
        if (choice == kRecover) {
            const StoreRecovery::Report report = StoreRecovery::recover(dataFolder);
            if (!report.error.isEmpty()) {
                qCCritical(lcApp).noquote() << "Could not recover the store:" << report.error;
                StartupProblem{tr("Tavix Could Not Recover the Chats"),
                               sentence(report.error) + QLatin1String(" ") +
                                   tr("The damaged store was left as it is."),
                               {{kQuit, tr("Quit")}}}
                    .ask(picture);
                return false;
            }
            qCInfo(lcApp).noquote() << "Recovered the store:" << report.summary();
            // Closed or answered, the app opens on what was recovered.
            StartupProblem recovered{
                tr("Chats Recovered"), report.summary(), {{kOpen, tr("Open Tavix")}}, true};
            recovered.ask(picture);
        } else if (choice == kEmpty) {
            const QString keptAs = StoreRecovery::setAside(dataFolder, &error);
            // An empty name means the move failed. Trying again would meet the same store, so this
            // gives up with the reason in the log.
            if (keptAs.isEmpty()) {
                qCCritical(lcApp).noquote() << "Could not move the store aside:" << error;
                return false;
            }
            qCInfo(lcApp).noquote() << "Kept the store that could not be opened as" << keptAs;
        } else {
            // Quit lands here, and so does the empty answer of a closed window or of the offscreen
            // platform, where looping on would ask forever.
            return false;
        }
    }
}
