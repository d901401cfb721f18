#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

class AImage;
class Agent;
class AiChat;
class Annotation;
class Message;
class Record;
class SqliteDatabase;

// The store's rows and the records they hold: writes a record's row (each kind's codec says
// how) or deletes it with what goes along on disk, and reads chats, assistants, messages,
// images, citations and image bytes. Reading makes new records only; whoever asked adopts them.
class RecordRows {
public:
    // Whether a record is in memory already, or was deleted there: its row is older then.
    using Held = std::function<bool(const QUuid &)>;

    RecordRows(SqliteDatabase *db, Held held);

    // Inserts or updates the record's row; `why` says what failed.
    bool write(Record *record, QString *why);
    // Deletes the record's row together with its children's, loaded or not.
    bool erase(const Record *record);

    // Every assistant, and every chat linked to its assistant.
    bool readIndex(QList<Agent *> *agents, QList<AiChat *> *chats, QString *error);
    // A chat's messages, oldest first; with no chat, the messages that belong to none.
    QList<Message *> readMessages(AiChat *chat);
    QList<AImage *> readImages(Message *message);
    QList<Annotation *> readAnnotations(Message *message);
    // An image's bytes, which are read apart from its row.
    void readImageData(AImage *image);

private:
    bool writeRow(Record *record, QString *why);

    SqliteDatabase *m_db;
    Held m_held;
};
