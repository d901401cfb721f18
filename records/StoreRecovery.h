#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

// What is left of a damaged store, saved: every chat, message, image, citation and assistant
// that can still be read is copied into a new store, and the damaged file is kept aside under
// a dated name. The damaged file itself is only ever read (through a copy) and renamed.
class StoreRecovery {
public:
    struct Report {
        QString error;  // recovery could not be done; nothing in the folder was changed
        QString keptAs; // the name the damaged store was kept under, in the data folder
        int assistants = 0;
        int chats = 0;
        int messages = 0;
        int images = 0;
        int citations = 0;
        // Chats whose record was lost but whose messages were read: made again, untitled.
        int chatsRemade = 0;
        // Images and citations read whole, whose message was lost.
        int leftOut = 0;
        // The kinds of record that had parts that could not be read ("messages", "images").
        QStringList damagedKinds;

        // What was recovered and what was not, in a few sentences for the user.
        QString summary() const;
    };

    // Recovers the store in the data folder into a new store in its place.
    static Report recover(const QString &folder,
                          const QDateTime &now = QDateTime::currentDateTime());

    // Moves the store in the data folder (and its write-ahead log) aside under a dated name,
    // so that a new, empty store is made in its place. Returns that name, or an empty one with
    // `error` set.
    static QString setAside(const QString &folder, QString *error,
                            const QDateTime &now = QDateTime::currentDateTime());

    // Makes a copy of a damaged store claim only the pages it holds whole. SQLite reads a page
    // past the end of a file cut short as zeros, without an error, and would hand out rows
    // made of them; a page it does not know of is an error instead.
    static void keepWholePagesOnly(const QString &copy);

    // The title of a chat made again from its messages.
    static QString remadeChatTitle();
};
