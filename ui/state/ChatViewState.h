#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqml.h>

// What the conversation's views show of the pointer and of the user's last clicks, shared by
// every row of one chat window: the message under the pointer, the one whose citations are
// open, the one whose text was just copied. Made by the chat window; nothing is stored.
//
// Messages are named by their idText (upper-case UUID); the empty string means none.
class ChatViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString hoveredMessageID READ hoveredMessageID WRITE setHoveredMessageID NOTIFY
                   hoveredMessageIDChanged)
    Q_PROPERTY(QString openedAnnotationsFor READ openedAnnotationsFor WRITE setOpenedAnnotationsFor
                   NOTIFY openedAnnotationsForChanged)
    Q_PROPERTY(
        QString textCopiedId READ textCopiedId WRITE setTextCopiedId NOTIFY textCopiedIdChanged)
public:
    explicit ChatViewState(QObject *parent = nullptr) : QObject(parent) {}

    QString hoveredMessageID() const { return m_hoveredMessageID; }
    void setHoveredMessageID(const QString &id);
    QString openedAnnotationsFor() const { return m_openedAnnotationsFor; }
    void setOpenedAnnotationsFor(const QString &id);
    QString textCopiedId() const { return m_textCopiedId; }
    void setTextCopiedId(const QString &id);

signals:
    void hoveredMessageIDChanged();
    void openedAnnotationsForChanged();
    void textCopiedIdChanged();

private:
    QString m_hoveredMessageID;
    QString m_openedAnnotationsFor;
    QString m_textCopiedId;
};
