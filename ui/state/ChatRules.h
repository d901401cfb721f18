#pragma once

#include <QDateTime>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqml.h>

class Agent;
class QAbstractItemModel;
class Record;

// The chat window's rules with numbers in them: balance and update pills, prompt trimming,
// assistant initials, the chat row's date. Views call these and only lay out the results.
class ChatRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("records/Agent.h")
    Q_MOC_INCLUDE(<QAbstractItemModel>)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString productWebsite READ productWebsite CONSTANT)
public:
    explicit ChatRules(QObject *parent = nullptr) : QObject(parent) {}

    static QString appVersion();
    static QString productWebsite();

    // The composer shows only while the balance is positive.
    Q_INVOKABLE static bool showsComposer(double cents);

    // The prompt without white space and line breaks at either end.
    Q_INVOKABLE static QString trimmedPrompt(const QString &text);
    // Something to send: non-blank text or at least one image.
    Q_INVOKABLE static bool hasContent(const QString &text, int imageCount);

    // First two characters upper-cased; "A" for an empty name.
    Q_INVOKABLE static QString initials(const QString &name);
    // The picker's label: the assistant's name, "Select Assistant" without one.
    Q_INVOKABLE static QString pillLabel(Agent *agent);
    Q_INVOKABLE static QString pillInitials(Agent *agent);
    // A list entry's name: "Unnamed Assistant" for an empty name.
    Q_INVOKABLE static QString entryName(const QString &name);
    // The default assistant of a list model with a "record" role, or null.
    Q_INVOKABLE static Agent *defaultAgent(QAbstractItemModel *agents);

    // The later of the two dates, local time, "dd-MM-yyyy, HH:mm".
    Q_INVOKABLE static QString chatDate(const QDateTime &createdAt, const QDateTime &updatedAt);
    // Positions 0 .. count-1: what "Delete All Chats" deletes.
    Q_INVOKABLE static QVariantList allPositions(int count);
    // Position of the first list element that is the same record as `record`, or -1.
    Q_INVOKABLE static int positionOf(QAbstractItemModel *list, Record *record);
    // Same record: same identity and creation time.
    Q_INVOKABLE static bool sameRecord(Record *a, Record *b);

    // A mark such as isLoadingFor is set: a non-empty id (text or UUID).
    Q_INVOKABLE static bool hasValue(const QVariant &mark);

    Q_INVOKABLE static void openWebsite();
};
