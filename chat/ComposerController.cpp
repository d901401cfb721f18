#include "chat/ComposerController.h"

#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "chat/ImageDrop.h"
#include "chat/RemoteImageLoader.h"
#include "records/AImage.h"
#include "records/AiChat.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>

ComposerController::ComposerController(ChatListController *chats, AnswerController *answers,
                                       RemoteImageLoader *images, QObject *parent)
    : QObject(parent), m_chats(chats), m_answers(answers), m_images(images)
{}

void ComposerController::setSelectedAgent(Agent *agent)
{
    if (m_selectedAgent == agent)
        return;
    m_selectedAgent = agent;
    emit selectedAgentChanged();
}

void ComposerController::setMessage(const QString &text)
{
    if (m_message == text)
        return;
    m_message = text;
    emit messageChanged();
}

void ComposerController::setImagesData(const QList<QByteArray> &images)
{
    if (m_imagesData == images)
        return;
    m_imagesData = images;
    emit imagesDataChanged();
}

void ComposerController::removeImage(int index)
{
    if (index < 0 || index >= m_imagesData.size())
        return;
    m_imagesData.removeAt(index);
    emit imagesDataChanged();
}

void ComposerController::send(const QString &text, Agent *agent, bool webSearch)
{
    if (m_answers->isAnswering())
        return;
    AiChat *chat = m_chats->selectedChat();
    if (chat) {
        if (agent)
            chat->setAgent(agent);
    } else {
        chat = m_chats->createChat(agent);
    }
    m_answers->send(chat, text, m_imagesData, webSearch);
    setImagesData({});
}

namespace {
QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / (1024 * 1024), 'f', 1) + QStringLiteral(" MB");
}

// Why an image of this size cannot be attached, or empty when it can.
QString sizeRefusal(qint64 bytes, const QString &name = {})
{
    if (bytes <= AImage::maxDataBytes)
        return {};
    const QString what =
        name.isEmpty() ? QStringLiteral("This image") : QStringLiteral("“%1”").arg(name);
    return QStringLiteral("%1 is %2; images can be at most %3 MB.")
        .arg(what, megabytes(bytes))
        .arg(AImage::maxDataBytes / (1024 * 1024));
}
} // namespace

bool ComposerController::attach(const QByteArray &data, const QString &name)
{
    if (const QString refusal = sizeRefusal(data.size(), name); !refusal.isEmpty()) {
        emit attachmentRefused(refusal);
        return false;
    }
    m_imagesData.append(data);
    emit imagesDataChanged();
    return true;
}

bool ComposerController::onHandleDrop(const QMimeData *mime)
{
    const QByteArray data = ImageDrop::imageBytes(mime);
    if (!data.isEmpty())
        return attach(data);
    if (mime && mime->hasUrls() && onHandleDropUrls(mime->urls()))
        return true;
    const QUrl web = ImageDrop::webImageUrl(mime);
    return !web.isEmpty() && onHandleDropWebImage(web);
}

bool ComposerController::onHandleDropWebImage(const QUrl &url)
{
    if (!m_images || !RemoteImageLoader::addressRefusal(url).isEmpty())
        return false;
    RemoteImageFetch *fetch = m_images->fetch(url);
    connect(fetch, &RemoteImageFetch::finished, this,
            [this, url](const QByteArray &data, const QString &error) {
                const QString name = url.fileName().isEmpty() ? url.host() : url.fileName();
                if (!error.isEmpty())
                    emit attachmentRefused(
                        QStringLiteral("“%1” was not attached: %2").arg(name, error));
                else if (!ImageDrop::isImage(data))
                    emit attachmentRefused(QStringLiteral("“%1” is not an image.").arg(name));
                else
                    attach(data, name);
            });
    return true;
}

bool ComposerController::onHandleDropUrls(const QList<QUrl> &urls)
{
    const QString path = ImageDrop::firstImageFile(urls);
    if (path.isEmpty())
        return false;
    // Too large a file is refused before it is read.
    const QFileInfo info(path);
    if (const QString refusal = sizeRefusal(info.size(), info.fileName()); !refusal.isEmpty()) {
        emit attachmentRefused(refusal);
        return false;
    }
    QtConcurrent::run([path] {
        QFile file(path);
        // One byte past the limit tells a file that grew since.
        return file.open(QIODevice::ReadOnly) ? file.read(AImage::maxDataBytes + 1) : QByteArray();
    }).then(this, [this, name = info.fileName()](const QByteArray &data) {
        // A file that vanished or changed into something else attaches nothing.
        if (ImageDrop::isImage(data))
            attach(data, name);
    });
    return true;
}

bool ComposerController::onHandleDropData(const QByteArray &data)
{
    if (!ImageDrop::isImage(data))
        return false;
    return attach(data);
}
