#pragma once

#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/DefaultAgent.h"
#include "records/RecordStore.h"
#include "records/StoreFile.h"

#include <QObject>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>
#include <sqlite3.h>

// A real store in a temporary folder, with the default assistant made at start-up, and a
// second connection to look at what reached the file or to make the store refuse writes.
class StoreFixture : public QObject {
    Q_OBJECT
public:
    explicit StoreFixture(QObject *parent = nullptr) : QObject(parent)
    {
        QString error;
        m_container = StoreFile::open(m_dir.path(), &error);
        if (!m_container)
            qFatal("cannot open the test store: %s", qPrintable(error));
        ensureDefaultAgent(context());
        context()->save();
        sqlite3_open(qPrintable(m_container->path()), &m_peer);
    }
    ~StoreFixture() override
    {
        sqlite3_close(m_peer);
        m_container.reset();
    }

    RecordStore *context() const { return m_container->store(); }
    Q_INVOKABLE QObject *store() const { return context(); }

    // A saved chat that uses the assistant.
    Q_INVOKABLE QObject *addChat(QObject *agent)
    {
        auto *chat = new AiChat(QStringLiteral("New Chat"), QDateTime::currentDateTimeUtc());
        chat->setAgent(qobject_cast<Agent *>(agent));
        context()->insert(chat);
        context()->save();
        QQmlEngine::setObjectOwnership(chat, QQmlEngine::CppOwnership);
        return chat;
    }

    Q_INVOKABLE bool save() { return context()->save(); }

    // Every later write to the assistants table fails, as on a store that cannot be written.
    Q_INVOKABLE bool refuseWrites()
    {
        return exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON agent "
                    "BEGIN SELECT RAISE(ABORT, 'store is read-only'); END;"
                    "CREATE TRIGGER refuse_update BEFORE UPDATE ON agent "
                    "BEGIN SELECT RAISE(ABORT, 'store is read-only'); END;");
    }

    // One value read from the file through the second connection (null when no row).
    Q_INVOKABLE QVariant stored(const QString &sql, const QString &arg = {}) const
    {
        sqlite3_stmt *stmt = nullptr;
        QVariant out;
        if (sqlite3_prepare_v2(m_peer, qPrintable(sql), -1, &stmt, nullptr) != SQLITE_OK)
            return out;
        if (!arg.isNull()) {
            const QByteArray utf8 = arg.toUtf8();
            sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            switch (sqlite3_column_type(stmt, 0)) {
            case SQLITE_INTEGER:
                out = qint64(sqlite3_column_int64(stmt, 0));
                break;
            case SQLITE_FLOAT:
                out = sqlite3_column_double(stmt, 0);
                break;
            case SQLITE_TEXT:
                out =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
                break;
            default:
                out = QVariant::fromValue(nullptr);
                break;
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }

    Q_INVOKABLE int storedAgentCount() const
    {
        return stored(QStringLiteral("SELECT count(*) FROM agent")).toInt();
    }

    // The record id as the store writes it.
    static QString key(QObject *record)
    {
        auto *r = qobject_cast<Record *>(record);
        return r ? r->id().toString(QUuid::WithoutBraces) : QString();
    }
    Q_INVOKABLE QVariant storedField(QObject *record, const QString &table,
                                     const QString &column) const
    {
        // table and column come from the test itself, never from outside input
        return stored(QStringLiteral("SELECT %1 FROM %2 WHERE id=?").arg(column, table),
                      key(record));
    }

private:
    bool exec(const char *sql)
    {
        char *message = nullptr;
        const bool ok = sqlite3_exec(m_peer, sql, nullptr, nullptr, &message) == SQLITE_OK;
        sqlite3_free(message);
        return ok;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<StoreFile> m_container;
    sqlite3 *m_peer = nullptr;
};
