#pragma once

#include "LinkCheck.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqml.h>

class ChatViewState;
class Message;
class QQuickTextDocument;

// What the message bar, links and citations do: copy a message with a window-wide "Copied"
// mark, open a link or ask about it first, list a message's citations, report the citation
// popover.
class MessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_MOC_INCLUDE("records/Message.h")
    Q_MOC_INCLUDE("ui/state/ChatViewState.h")
    Q_MOC_INCLUDE(<QQuickTextDocument>)
    // The address of a link whose text names another host, waiting for the user's word (empty:
    // none), and the host it really opens.
    Q_PROPERTY(QString pendingLink READ pendingLink NOTIFY pendingLinkChanged)
    Q_PROPERTY(QString pendingHost READ pendingHost NOTIFY pendingLinkChanged)
public:
    static constexpr int messageCopiedMs = 2000;
    static constexpr int codeCopiedMs = 3000;

    explicit MessageActions(QObject *parent = nullptr) : QObject(parent) {}

    // Opens an address in the default browser when it is http or https; false otherwise.
    Q_INVOKABLE static bool openLink(const QString &url);
    // A click on a link to `url` in the text of `document`: opens it, or, when a text of the
    // link reads as an address on another host, makes it the pending link to ask about.
    Q_INVOKABLE void followLink(QQuickTextDocument *document, const QString &url);
    // The same for a link shown as `text` alone (a citation's title).
    Q_INVOKABLE void followTextLink(const QString &text, const QString &url);
    QString pendingLink() const { return m_pendingLink; }
    QString pendingHost() const;
    // The user's word on the pending link: opened, or dropped.
    Q_INVOKABLE void openPendingLink();
    Q_INVOKABLE void cancelPendingLink();
    // Puts the message's markdown on the clipboard, sets the window's `textCopiedId` to the
    // message and clears it 2 s later, whatever it then holds.
    Q_INVOKABLE void copyMessage(ChatViewState *state, Message *message);
    // The citations that get an entry: {title, url} of those with a title and a valid address.
    Q_INVOKABLE QVariantList citations(Message *message) const;
    // The id the open popover reports: the message of the first citation, else a fresh id.
    Q_INVOKABLE QString openedAnnotationsId(Message *message) const;
    // Number of citation records, shown or not (none: no "Annotations" control).
    Q_INVOKABLE int annotationCount(Message *message) const;
    // The message's attachments (AImage records), in order.
    Q_INVOKABLE QObjectList images(Message *message) const;
    // Logs "showPopover true|false".
    Q_INVOKABLE void reportPopover(bool shown) const;

signals:
    void pendingLinkChanged();

private:
    void follow(LinkCheck::Verdict verdict, const QString &url);
    void setPendingLink(const QString &url);
    QString m_pendingLink;
};

// One code card's own "Copied" mark, cleared 3 s after the copy.
class CodeCopyMark : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString copiedId READ copiedId NOTIFY copiedIdChanged)
public:
    explicit CodeCopyMark(QObject *parent = nullptr) : QObject(parent) {}
    QString copiedId() const { return m_copiedId; }
    Q_INVOKABLE void copy(const QString &code, const QString &blockId);

signals:
    void copiedIdChanged();

private:
    void setCopiedId(const QString &id);
    QString m_copiedId;
};
