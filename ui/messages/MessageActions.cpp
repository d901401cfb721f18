/*
 * Carries out what the user does with links, citations and copy buttons. A clicked link gets a
 * verdict from LinkCheck, and follow then opens it, keeps it as the pending link or refuses it; a
 * pending link ends in openPendingLink or cancelPendingLink. Every address opened here passes
 * openLink, which tests it again. Both kinds of copy share one clipboard helper and set a mark
 * that Clock clears later.
 */
#include "MessageActions.h"

#include "MarkdownParser.h"
#include "core/Clock.h"
#include "records/AImage.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "ui/state/ChatViewState.h"
#include "ui/state/UiLog.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QQuickTextDocument>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace {
void putOnClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
} // namespace

// False also when the desktop could not open the address. The spaces around it are trimmed only
// after the check.
bool MessageActions::openLink(const QString &url)
{
    if (!MarkdownParser::isWebUrl(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url.trimmed()));
}

// Without a text document the check runs on the address alone, with no link text to compare.
void MessageActions::followLink(QQuickTextDocument *document, const QString &url)
{
    follow(document && document->textDocument() ? LinkCheck::verdict(*document->textDocument(), url)
                                                : LinkCheck::verdict(QString(), url),
           url);
}

void MessageActions::followTextLink(const QString &text, const QString &url)
{
    follow(LinkCheck::verdict(text, url), url);
}

// Ask opens nothing: the address waits in m_pendingLink, replacing one that waited before. Refuse
// leaves a waiting link alone and logs without the address.
void MessageActions::follow(LinkCheck::Verdict verdict, const QString &url)
{
    switch (verdict) {
    case LinkCheck::Verdict::Open:
        openLink(url);
        break;
    case LinkCheck::Verdict::Ask:
        setPendingLink(url);
        break;
    case LinkCheck::Verdict::Refuse:
        qCDebug(lcUi) << "link not opened: not a web address";
        break;
    }
}

QString MessageActions::pendingHost() const
{
    return LinkCheck::targetHost(m_pendingLink);
}

// The address is copied first because clearing the pending link empties the member. Listeners thus
// see the question gone before the browser is asked.
void MessageActions::openPendingLink()
{
    const QString url = m_pendingLink;
    setPendingLink({});
    openLink(url);
}

void MessageActions::cancelPendingLink()
{
    setPendingLink({});
}

// pendingLinkChanged also announces pendingHost, which is worked out from this member on each
// read.
void MessageActions::setPendingLink(const QString &url)
{
    if (url == m_pendingLink)
        return;
    m_pendingLink = url;
    emit pendingLinkChanged();
}

void MessageActions::copyMessage(ChatViewState *state, Message *message)
{
    if (!state || !message)
        return;
    state->setTextCopiedId(message->idText());
    putOnClipboard(message->content());
    Clock::after(messageCopiedMs, state, [state] { state->setTextCopiedId(QString()); });
}

QVariantList MessageActions::citations(Message *message) const
{
    QVariantList out;
    if (!message)
        return out;
    for (Annotation *annotation : message->annotations()) {
        const auto title = annotation->title();
        const auto url = annotation->url();
        if (!title || !url)
            continue;
        const QUrl parsed(url->trimmed(), QUrl::StrictMode);
        if (!parsed.isValid() || parsed.scheme().isEmpty())
            continue;
        out.append(QVariantMap{{QStringLiteral("title"), *title},
                               {QStringLiteral("url"), url->trimmed()}});
    }
    return out;
}

// Without a citation that leads to a message, each call returns a different id, an uppercase UUID
// without braces.
QString MessageActions::openedAnnotationsId(Message *message) const
{
    if (message && !message->annotations().isEmpty() && message->annotations().first()->message())
        return message->annotations().first()->message()->idText();
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

int MessageActions::annotationCount(Message *message) const
{
    return message ? int(message->annotations().size()) : 0;
}

QObjectList MessageActions::images(Message *message) const
{
    QObjectList out;
    if (message)
        for (AImage *image : message->images())
            out.append(image);
    return out;
}

void MessageActions::reportPopover(bool shown) const
{
    qCInfo(lcUi, "showPopover %s", shown ? "true" : "false");
}

// The mark is held by this object, so a copy made through another instance leaves it as it is.
void CodeCopyMark::copy(const QString &code, const QString &blockId)
{
    putOnClipboard(code);
    setCopiedId(blockId);
    Clock::after(MessageActions::codeCopiedMs, this, [this] { setCopiedId({}); });
}

void CodeCopyMark::setCopiedId(const QString &id)
{
    if (id == m_copiedId)
        return;
    m_copiedId = id;
    emit copiedIdChanged();
}
