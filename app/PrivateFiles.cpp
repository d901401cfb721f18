/*
 * Judges the data folder and narrows permissions on disk. restrictNewFiles() covers what the
 * process creates afterwards; restrictTree() passes a folder and its contents to restrict(), which
 * corrects what already exists. folderProblem() only reports and changes nothing.
 */
#include "app/PrivateFiles.h"

#include "app/AppLog.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFiles {

void restrictNewFiles()
{
    ::umask(S_IRWXG | S_IRWXO);
}

namespace {
// `text` as one word of a shell command, quoted where it needs to be.
QString shellWord(QString text)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+:@%=-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    // Nothing can be escaped inside single quotes, so each one closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'. Empty text becomes ''.
    return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QStringLiteral("'\\''")) +
           QLatin1Char('\'');
}
} // namespace

QString folderProblem(const QString &folder)
{
    struct stat info {};
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return {}; // made later, under the umask above
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("the data folder %1 is not a folder.").arg(folder);
    if (info.st_uid != ::getuid())
        return QStringLiteral("the data folder %1 belongs to another user (uid %2); Tavix keeps "
                              "its data only in a folder of your own.")
            .arg(folder, QString::number(info.st_uid));
    // Only write access counts: 0775 is refused, 0755 passes.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("other users may write in the data folder %1 (mode %2). To make "
                              "it yours alone, run: chmod 700 %3")
            .arg(folder, QStringLiteral("%1").arg(info.st_mode & 07777, 4, 8, QLatin1Char('0')),
                 shellWord(folder));
    return {};
}

void restrict(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // lstat() describes a link itself, not its target, so links reach the return below.
    if (::lstat(name.constData(), &info) != 0 || info.st_uid != ::getuid())
        return;
    mode_t mode = 0;
    if (S_ISDIR(info.st_mode))
        mode = S_IRWXU;
    else if (S_ISREG(info.st_mode))
        mode = S_IRUSR | S_IWUSR;
    else
        return; // links, sockets: their own modes do not matter here
    if ((info.st_mode & 07777) == mode)
        return;
    if (::chmod(name.constData(), mode) != 0)
        qCWarning(lcApp).noquote() << "Could not make" << path << "private:" << qt_error_string();
}

void restrictTree(const QString &folder)
{
    // The iterator does not list the folder itself. It also does not descend into linked folders,
    // so the walk stays inside the tree.
    restrict(folder);
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        restrict(it.next());
}

} // namespace PrivateFiles
