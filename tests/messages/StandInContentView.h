/*
 * Keeps a selected chat and several message strings as bindable properties. A write through QML or
 * setProperty stores the value and emits the property's signal when it differs, while C++ that
 * assigns a public field directly has to emit that signal itself, or bindings keep showing the old
 * value.
 */
#pragma once

#include "records/AiChat.h"

#include <QObject>

// The chat window's state as the message views use it, until the real controller is here.
class StandInContentView : public QObject {
    Q_OBJECT
    Q_PROPERTY(AiChat *selectedChat MEMBER selectedChat NOTIFY selectedChatChanged)
    Q_PROPERTY(QString isLoadingFor MEMBER isLoadingFor NOTIFY isLoadingForChanged)
    Q_PROPERTY(QString hoveredMessageID MEMBER hoveredMessageID NOTIFY hoveredMessageIDChanged)
    Q_PROPERTY(
        QString openedAnnotationsFor MEMBER openedAnnotationsFor NOTIFY openedAnnotationsForChanged)
    Q_PROPERTY(QString textCopiedId MEMBER textCopiedId NOTIFY textCopiedIdChanged)
    Q_PROPERTY(QString lastErrorMessageId MEMBER lastErrorMessageId NOTIFY lastErrorChanged)
    Q_PROPERTY(QString lastErrorText MEMBER lastErrorText NOTIFY lastErrorChanged)
public:
    AiChat *selectedChat = nullptr;
    QString isLoadingFor;
    QString hoveredMessageID;
    QString openedAnnotationsFor;
    QString textCopiedId;
    QString lastErrorMessageId;
    QString lastErrorText;

signals:
    void selectedChatChanged();
    void isLoadingForChanged();
    void hoveredMessageIDChanged();
    void openedAnnotationsForChanged();
    void textCopiedIdChanged();
    // Serves both lastErrorMessageId and lastErrorText, so a change to either makes bindings on
    // both read again.
    void lastErrorChanged();
};
