#pragma once

#include "chat/ModelListWire.h"
#include "core/LanguageModelCatalog.h"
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

    // Gives the store a catalog holding a short OpenRouter list, read by the app's own reader:
    // a dozen models of several makers (one of no known maker), some taking images, some
    // reasoning, one (o3 Mini) without a temperature parameter. Call before making an editor.
    void useListedModels()
    {
        static const char body[] = R"({"data": [
          {"id": "openai/gpt-4o", "name": "OpenAI: GPT-4o", "context_length": 128000,
           "architecture": {"input_modalities": ["text", "image"]},
           "supported_parameters": ["temperature", "tools"],
           "pricing": {"prompt": "0.0000025", "completion": "0.00001"}},
          {"id": "openai/gpt-4o-mini", "name": "OpenAI: GPT-4o-mini", "context_length": 128000,
           "architecture": {"input_modalities": ["text", "image"]},
           "supported_parameters": ["temperature"],
           "pricing": {"prompt": "0.00000015", "completion": "0.0000006"}},
          {"id": "openai/o3-mini", "name": "OpenAI: o3 Mini", "context_length": 200000,
           "supported_parameters": ["reasoning", "tools", "max_tokens"],
           "pricing": {"prompt": "0.0000011", "completion": "0.0000044"}},
          {"id": "openai/codex-mini", "name": "OpenAI: codex-mini", "context_length": 200000,
           "supported_parameters": ["reasoning", "temperature"]},
          {"id": "anthropic/claude-3.5-sonnet", "name": "Anthropic: Claude 3.5 Sonnet",
           "context_length": 200000, "architecture": {"input_modalities": ["text", "image"]},
           "supported_parameters": ["temperature", "tools"],
           "pricing": {"prompt": "0.000003", "completion": "0.000015"}},
          {"id": "anthropic/claude-3-haiku", "name": "Anthropic: Claude 3 Haiku",
           "context_length": 200000, "supported_parameters": ["temperature"]},
          {"id": "google/gemini-2.0-flash-001", "name": "Google: Gemini 2.0 Flash",
           "context_length": 1048576, "architecture": {"input_modalities": ["text", "image"]},
           "supported_parameters": ["temperature"]},
          {"id": "meta-llama/llama-3.3-70b-instruct", "name": "Meta: Llama 3.3 70B Instruct",
           "context_length": 131072, "supported_parameters": ["temperature"],
           "pricing": {"prompt": "0", "completion": "0"}},
          {"id": "mistralai/mistral-large", "name": "Mistral: Mistral Large",
           "context_length": 128000, "supported_parameters": ["temperature"]},
          {"id": "deepseek/deepseek-r1", "name": "DeepSeek: R1", "context_length": 163840,
           "supported_parameters": ["reasoning", "temperature"]},
          {"id": "qwen/qwq-32b", "name": "Qwen: QwQ 32B", "context_length": 131072,
           "supported_parameters": ["reasoning", "temperature"]},
          {"id": "mystery-model", "name": "Mystery Model"}
        ]})";
        QString error;
        const auto models = ModelListWire::parse(QByteArray(body), &error);
        if (!models)
            qFatal("cannot read the test list: %s", qPrintable(error));
        m_catalog.setListedModels(*models, QDateTime::currentDateTimeUtc());
        context()->setLanguageModels(&m_catalog);
    }
    LanguageModelCatalog &catalog() { return m_catalog; }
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
    LanguageModelCatalog m_catalog; // outlives the store, which points at it
    std::unique_ptr<StoreFile> m_container;
    sqlite3 *m_peer = nullptr;
};
