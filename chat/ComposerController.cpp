/*
 * Holds the prompt being prepared and hands it to the answer controller. Dropped images, whether
 * bytes, local files or web addresses, end in one attach step that checks the model and the size
 * before adding to the shared image list. A change to that list, the draft, the chat or the model
 * refreshes the cost estimate, which reuses a stored count of the chat's own characters. Sending
 * checks for a refusal first, then finds or creates the chat, passes text and images on, and
 * clears the images. File reads and fetches finish later, so their outcome arrives through
 * signals, not return values.
 */
#include "chat/ComposerController.h"

#include "chat/AnswerController.h"
#include "chat/ChatListController.h"
#include "chat/ImageDrop.h"
#include "chat/RemoteImageLoader.h"
#include "chat/UsageEstimate.h"
#include "records/AImage.h"
#include "records/AiChat.h"
#include "records/RecordStore.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeData>
#include <QtConcurrent/QtConcurrentRun>

// `chats` and `answers` are used at once and must not be null. The store, the client and `images`
// may be: without them the matching connections or web fetches are left out.
ComposerController::ComposerController(ChatListController *chats, AnswerController *answers,
                                       RemoteImageLoader *images, QObject *parent)
    : QObject(parent), m_chats(chats), m_answers(answers), m_images(images)
{
    connect(m_chats, &ChatListController::selectedChatChanged, this,
            &ComposerController::followAgent);
    if (RecordStore *store = m_chats->store())
        connect(store, &RecordStore::languageModelsChanged, this,
                &ComposerController::modelResolvedAnew);
    if (ChatCompletionsClient *client = m_answers->client())
        connect(client, &ChatCompletionsClient::configChanged, this,
                &ComposerController::webSearchOfferedChanged);
    connect(this, &ComposerController::imagesDataChanged, this,
            &ComposerController::updateCostEstimate);
    // An answer that ended is part of the next request.
    connect(m_answers, &AnswerController::isLoadingForChanged, this,
            &ComposerController::recountChat);
    recountChat();
}

void ComposerController::setDraft(const QString &text)
{
    if (m_draft == text)
        return;
    m_draft = text;
    emit draftChanged();
    updateCostEstimate();
}

void ComposerController::recountChat()
{
    m_chatCharacters = UsageEstimate::nextRequestCharacters(m_chats->selectedChat());
    updateCostEstimate();
}

void ComposerController::updateCostEstimate()
{
    // The three parts are added up as characters and turned into tokens together; each image
    // stands for a fixed number of characters, whatever its size.
    const qint64 characters = m_chatCharacters + UsageEstimate::characterCount(m_draft) +
                              UsageEstimate::imageCharacterCount() * m_imagesData.size();
    const QString text = costText(UsageEstimate::tokens(characters), answeringModel().pricing);
    // Compares the finished text, so a keystroke that leaves the displayed estimate as it was
    // emits nothing.
    if (text == m_costEstimate)
        return;
    m_costEstimate = text;
    emit costEstimateChanged();
}

QString ComposerController::costText(qint64 tokens, const ModelPricing &pricing)
{
    if (!pricing.known)
        return {};
    // Prices are in cents, `prompt` per million tokens and `request` per request, hence the
    // division by 100. 1234 tokens at 300 with no request price make 0.3702 cents, shown as
    // $0.0037. From $0.10 up, two decimals are shown.
    const double dollars = (double(tokens) * pricing.prompt / 1e6 + pricing.request) / 100.0;
    const QString cost =
        dollars == 0 ? QStringLiteral("free")
        : dollars < 0.001
            ? QStringLiteral("under $0.001")
            : QStringLiteral("$") + QString::number(dollars, 'f', dollars < 0.1 ? 4 : 2);
    return QStringLiteral("≈ %1 tokens in · %2").arg(QLocale().toString(tokens), cost);
}

void ComposerController::setSelectedAgent(Agent *agent)
{
    if (m_selectedAgent == agent)
        return;
    m_selectedAgent = agent;
    emit selectedAgentChanged();
    followAgent();
}

Agent *ComposerController::answeringAgent(Agent *chosen) const
{
    // May still return null, when no chat is open or the open one has no assistant; modelFor then
    // uses the default model.
    if (!chosen && m_chats->selectedChat())
        return m_chats->selectedChat()->agent();
    return chosen;
}

void ComposerController::followAgent()
{
    Agent *agent = answeringAgent(m_selectedAgent);
    // At most one assistant is connected at a time. The old one is disconnected before the pointer
    // is replaced; otherwise its model changes would go on refreshing an estimate it no longer
    // affects.
    if (m_followedAgent != agent) {
        if (m_followedAgent)
            disconnect(m_followedAgent, nullptr, this, nullptr);
        m_followedAgent = agent;
        if (agent)
            connect(agent, &Agent::modelChanged, this, &ComposerController::modelResolvedAnew);
    }
    emit answeringModelChanged();
    // Another chat, or another assistant's system prompt: the next request is counted anew.
    recountChat();
}

void ComposerController::modelResolvedAnew()
{
    // Same chat, same prompt: only the model and its price can differ.
    emit answeringModelChanged();
    updateCostEstimate();
}

LanguageModel ComposerController::answeringModel() const
{
    return modelFor(m_selectedAgent);
}

LanguageModel ComposerController::modelFor(Agent *chosen) const
{
    if (const Agent *agent = answeringAgent(chosen))
        return agent->model();
    const RecordStore *store = m_chats->store();
    return (store ? store->languageModels() : LanguageModelCatalog::builtIn()).defaultModel();
}

QString ComposerController::modelProblem() const
{
    // The `offered` test comes first so that sendRefusal's complaint about attached images is not
    // reported as a problem with the model. This property is notified by model changes, not by
    // image changes.
    return answeringModel().offered ? QString() : sendRefusal(m_selectedAgent);
}

bool ComposerController::webSearchOffered() const
{
    const ChatCompletionsClient *client = m_answers->client();
    // With no client at all, web search counts as offered.
    return !client || client->config().usesOpenRouter();
}

QString ComposerController::sendRefusal(Agent *agent) const
{
    const LanguageModel model = modelFor(agent);
    if (!model.offered)
        return QStringLiteral(
            "This model is no longer offered. Choose another in the assistant's settings.");
    // Checked here as well as in attach, because the assistant can be changed after images were
    // attached.
    if (!m_imagesData.isEmpty() && !model.takesImages())
        return QStringLiteral("%1 does not take images. Remove them, or choose an assistant "
                              "whose model does.")
            .arg(model.displayName);
    return {};
}

bool ComposerController::canSend()
{
    if (const QString refusal = sendRefusal(m_selectedAgent); !refusal.isEmpty()) {
        emit sendRefused(refusal);
        return false;
    }
    return true;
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
    // Leaves silently, and the images stay attached for the next attempt.
    if (m_answers->isAnswering())
        return;
    // Comes before createChat, so a refused prompt does not leave an empty new chat behind. It
    // judges the `agent` passed in, while canSend judges the selected one.
    if (const QString refusal = sendRefusal(agent); !refusal.isEmpty()) {
        emit sendRefused(refusal);
        return;
    }
    AiChat *chat = m_chats->selectedChat();
    if (chat) {
        // A null `agent` leaves the chat with the assistant it already has.
        if (agent)
            chat->setAgent(agent);
    } else {
        chat = m_chats->createChat(agent);
    }
    // A web search request is dropped, not refused, when the server does not offer it. The images
    // must be handed over before the next line clears them.
    m_answers->send(chat, text, m_imagesData, webSearch && webSearchOffered());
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
    // The limit itself is still accepted; one byte more is refused.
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
    // Asks for the model at the moment of attaching. A background read or fetch may finish after
    // the assistant or chat was changed, and the image is then judged by the new model.
    if (const LanguageModel model = answeringModel(); !model.takesImages()) {
        emit attachmentRefused(
            QStringLiteral("%1 does not take images. Choose an assistant whose model does.")
                .arg(model.displayName));
        return false;
    }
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
    // Image bytes in the drop settle the matter: if attach refuses them, the files and addresses
    // in the same drop are not tried.
    if (!data.isEmpty())
        return attach(data);
    if (mime && mime->hasUrls() && onHandleDropUrls(mime->urls()))
        return true;
    const QUrl web = ImageDrop::webImageUrl(mime);
    return !web.isEmpty() && onHandleDropWebImage(web);
}

bool ComposerController::onHandleDropWebImage(const QUrl &url)
{
    // An address the loader's rules reject is turned down without a signal; only the false return
    // tells the caller.
    if (!m_images || !RemoteImageLoader::addressRefusal(url).isEmpty())
        return false;
    RemoteImageFetch *fetch = m_images->fetch(url);
    connect(fetch, &RemoteImageFetch::finished, this,
            [this, url](const QByteArray &data, const QString &error) {
                // An address whose path ends in a slash has no file name, so the messages name its
                // host instead.
                const QString name = url.fileName().isEmpty() ? url.host() : url.fileName();
                if (!error.isEmpty())
                    emit attachmentRefused(
                        QStringLiteral("“%1” was not attached: %2").arg(name, error));
                else if (!ImageDrop::isImage(data))
                    emit attachmentRefused(QStringLiteral("“%1” is not an image.").arg(name));
                else
                    attach(data, name);
            });
    // True means the fetch has started, not that an image was attached; a later failure comes
    // through attachmentRefused.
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
    // The read runs on a pool thread and touches only its own copy of the path. The continuation
    // is bound to `this`, so it runs on the composer's thread, where the image list may be
    // changed. A file that grew past the limit arrives one byte over it, and attach refuses it by
    // size.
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
