/*
 * Keeps one file per unfinished answer: a JSON header line followed by raw UTF-8 text. begin()
 * writes the header and keeps the file open, append() adds text to that open file, and end()
 * closes and deletes it. entries() works from the folder alone, so it also finds what an earlier
 * run left behind, and skips files whose header does not match their name.
 */
#include "records/AnswerJournal.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
constexpr const char *suffix = ".answer";
// A header is a few hundred bytes; anything much longer is not one of ours.
constexpr qint64 maxHeaderBytes = 64 * 1024;
// Text beyond this is not read back: an answer that long is not what a journal holds.
constexpr qint64 maxEntryBytes = 64 * 1024 * 1024;

QString idText(const QUuid &id)
{
    // entries() compares file names with exactly this form, so a change here would make it skip
    // files already on disk.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The bytes up to the last whole UTF-8 character: a kill may cut the last one short.
QByteArrayView wholeCharacters(QByteArrayView bytes)
{
    qsizetype end = bytes.size();
    // Step back over at most three continuation bytes to the start of the last character.
    qsizetype start = end;
    // Afterwards start is just past the last byte that is not a continuation byte. For E2 82, a
    // three-byte character cut short, it steps back once, over 82.
    while (start > 0 && end - start < 4 && (quint8(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    // Either the input is empty or no lead byte was found, so there is nothing to measure and the
    // bytes go back unchanged.
    if (start == 0)
        return bytes.first(end);
    const quint8 lead = quint8(bytes[start - 1]);
    const qsizetype need = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC0 ? 2
                                          : 1;
    // With E2 82 the lead asks for 3 bytes but only 2 are there, so both are dropped. A complete
    // E2 82 AC has its 3 and stays.
    if (end - (start - 1) < need)
        end = start - 1;
    return bytes.first(end);
}
} // namespace

AnswerJournal::AnswerJournal(QString folder) : m_folder(std::move(folder)) {}

AnswerJournal::~AnswerJournal() = default;

QString AnswerJournal::pathOf(const QUuid &messageId) const
{
    return QDir(m_folder).filePath(idText(messageId) + QLatin1String(suffix));
}

bool AnswerJournal::begin(const Entry &entry, QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("cannot create %1").arg(m_folder));
    // Truncating means that beginning an id again discards whatever its file held before.
    auto file = std::make_shared<QFile>(pathOf(entry.messageId));
    // Unbuffered: every write goes to the kernel at once, so a kill keeps it.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(file->errorString());
    QJsonObject header{
        {QStringLiteral("message"), idText(entry.messageId)},
        {QStringLiteral("model"), entry.modelApiName},
        {QStringLiteral("webSearch"), entry.webSearch},
        {QStringLiteral("promptEstimate"), entry.promptEstimate},
    };
    // Optional keys are left out when unset; entries() then reads them back as a null id, an empty
    // payer or zero estimates.
    if (!entry.chatId.isNull())
        header.insert(QStringLiteral("chat"), idText(entry.chatId));
    if (!entry.payer.isEmpty())
        header.insert(QStringLiteral("payer"), entry.payer);
    if (entry.titlePromptEstimate > 0 || entry.titleCompletionEstimate > 0) {
        header.insert(QStringLiteral("titlePromptEstimate"), entry.titlePromptEstimate);
        header.insert(QStringLiteral("titleCompletionEstimate"), entry.titleCompletionEstimate);
    }
    // JSON escapes line breaks inside strings, so the first raw newline in the file is the end of
    // the header, whatever the answer's text contains.
    const QByteArray line = QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n';
    if (file->write(line) != line.size()) {
        // Taken before remove(), which can reset the file's error.
        const QString why = file->errorString();
        file->remove();
        return fail(why);
    }
    // Registered only once the header is complete, so append() cannot write text into a file
    // without one.
    m_open.insert(entry.messageId, file);
    return true;
}

bool AnswerJournal::append(const QUuid &messageId, const QString &text)
{
    // Only entries begun by this object are open. One left by an earlier run can be read or ended,
    // but not appended to.
    const std::shared_ptr<QFile> file = m_open.value(messageId);
    if (!file)
        return false;
    if (text.isEmpty())
        return true;
    const QByteArray bytes = text.toUtf8();
    return file->write(bytes) == bytes.size();
}

void AnswerJournal::end(const QUuid &messageId)
{
    // Closed before the removal, since some platforms refuse to delete an open file. The removal
    // runs even when nothing was open, which is how entries of an earlier run are cleared.
    if (const std::shared_ptr<QFile> file = m_open.take(messageId))
        file->close();
    QFile::remove(pathOf(messageId));
}

bool AnswerJournal::contains(const QUuid &messageId) const
{
    return m_open.contains(messageId) || QFile::exists(pathOf(messageId));
}

QList<AnswerJournal::Entry> AnswerJournal::entries() const
{
    QList<Entry> out;
    const QStringList names = QDir(m_folder).entryList(
        {QStringLiteral("*") + QLatin1String(suffix)}, QDir::Files, QDir::Name);
    for (const QString &name : names) {
        QFile file(QDir(m_folder).filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.read(maxEntryBytes);
        const qsizetype newline = bytes.indexOf('\n');
        // No newline means the header was never finished, so the file cannot be interpreted.
        if (newline < 0 || newline > maxHeaderBytes)
            continue;
        const QJsonObject header = QJsonDocument::fromJson(bytes.left(newline)).object();
        Entry entry;
        entry.messageId = QUuid::fromString(header.value(QStringLiteral("message")).toString());
        // The name must match the id inside. This skips renamed copies and guarantees that end()
        // with the returned id reaches this same file.
        if (entry.messageId.isNull() || name != idText(entry.messageId) + QLatin1String(suffix))
            continue;
        entry.chatId = QUuid::fromString(header.value(QStringLiteral("chat")).toString());
        entry.modelApiName = header.value(QStringLiteral("model")).toString();
        entry.webSearch = header.value(QStringLiteral("webSearch")).toBool();
        // A missing or non-numeric value reads as 0, and a negative one is raised to 0.
        entry.promptEstimate =
            std::max<qint64>(0, header.value(QStringLiteral("promptEstimate")).toInteger());
        entry.titlePromptEstimate =
            std::max<qint64>(0, header.value(QStringLiteral("titlePromptEstimate")).toInteger());
        entry.titleCompletionEstimate = std::max<qint64>(
            0, header.value(QStringLiteral("titleCompletionEstimate")).toInteger());
        entry.payer = header.value(QStringLiteral("payer")).toString();
        // When the newline is the last byte, the slice is empty and the entry is returned with no
        // text.
        entry.text = QString::fromUtf8(wholeCharacters(QByteArrayView(bytes).sliced(newline + 1)));
        out.append(entry);
    }
    return out;
}
