#pragma once

#include <QString>

#include <memory>

class AnswerJournal;
class RecordStore;
class SqliteDatabase;

// The record store on disk: one SQLite file in the data folder, written in WAL mode.
class StoreFile {
public:
    static constexpr const char *schemaVersion = "1.3.0";
    static constexpr const char *fileName = "Tavix.store";
    // The folder of the answers still arriving (AnswerJournal), beside the store file.
    static constexpr const char *journalFolderName = "Tavix.inflight";

    // Why a store could not be opened, for what the user is offered.
    enum class Failure {
        None,
        Damaged,     // not a database, cut short, pages that cannot be read
        Foreign,     // another program's SQLite database
        Newer,       // made by a newer Tavix
        Unavailable, // the file could not be reached or written (permissions, a full disk)
    };

    ~StoreFile();

    // Opens or creates the store file in the folder (created when missing). A file that is
    // damaged, another program's, or written by a newer schema is refused and left untouched.
    // Returns null with a reason, and what kind of failure it is, on failure.
    static std::unique_ptr<StoreFile> open(const QString &folder, QString *error,
                                           Failure *failure = nullptr);

    RecordStore *store() const { return m_store.get(); }
    // The connection itself, for tests that need to make it fail.
    SqliteDatabase *database() const { return m_db.get(); }
    QString path() const { return m_path; }

    // The data folder: --data-dir DIR on the command line, else TAVIX_DATA_DIR, else the
    // user's XDG data folder.
    static QString dataFolder(const QStringList &arguments);

private:
    StoreFile() = default;
    QString m_path;
    std::unique_ptr<SqliteDatabase> m_db;
    std::unique_ptr<AnswerJournal> m_journal;
    std::unique_ptr<RecordStore> m_store;
};
