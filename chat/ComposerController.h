#pragma once

#include "core/LanguageModel.h"
#include "records/Agent.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class AnswerController;
class ChatListController;
class QMimeData;
class RemoteImageLoader;

// The composer: the prompt's text, the assistant chosen for it, the images attached to it
// (dropped, or refused with the reason), and sending: into the open chat, or into a new one
// when none is open. Main thread.
class ComposerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        Agent *selectedAgent READ selectedAgent WRITE setSelectedAgent NOTIFY selectedAgentChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imagesDataChanged)
    // Why a prompt cannot go to the model that would answer it (one no longer offered), or
    // empty.
    Q_PROPERTY(QString modelProblem READ modelProblem NOTIFY answeringModelChanged)
    // The prompt as typed, for the estimate.
    Q_PROPERTY(QString draft READ draft WRITE setDraft NOTIFY draftChanged)
    // What sending the draft would cost in prompt tokens at the answering model's listed
    // price ("≈ 1,234 tokens in · $0.0037"); empty where the price is not known.
    Q_PROPERTY(QString costEstimate READ costEstimate NOTIFY costEstimateChanged)
    // Web search is OpenRouter's; a server of one's own is asked without it.
    Q_PROPERTY(bool webSearchOffered READ webSearchOffered NOTIFY webSearchOfferedChanged)
public:
    // Images dragged from a browser by their address are fetched through `images`.
    ComposerController(ChatListController *chats, AnswerController *answers,
                       RemoteImageLoader *images, QObject *parent = nullptr);

    Agent *selectedAgent() const { return m_selectedAgent; }
    void setSelectedAgent(Agent *agent);
    QString message() const { return m_message; }
    void setMessage(const QString &text);

    // The model that would answer the next prompt: the chosen assistant's, else the open
    // chat's assistant's, else the catalog's default.
    LanguageModel answeringModel() const;
    QString modelProblem() const;
    QString draft() const { return m_draft; }
    void setDraft(const QString &text);
    QString costEstimate() const { return m_costEstimate; }
    // The text of costEstimate for so many prompt tokens at these prices; empty when unknown.
    static QString costText(qint64 tokens, const ModelPricing &pricing);
    bool webSearchOffered() const;
    // Whether the prompt can be sent as it is; if not, sendRefused says why and the prompt
    // stays in the composer.
    Q_INVOKABLE bool canSend();

    // Images attached to the next prompt, as dropped (bytes unchanged).
    QList<QByteArray> imagesData() const { return m_imagesData; }
    void setImagesData(const QList<QByteArray> &images);
    int imageCount() const { return int(m_imagesData.size()); }
    Q_INVOKABLE QByteArray imageAt(int index) const { return m_imagesData.value(index); }
    Q_INVOKABLE void removeImage(int index);

    // Sends the prompt with the attached images into the open chat (giving it `agent` when one
    // is given), or into a new chat with `agent`; nothing while an answer is under way or
    // while canSend says no.
    Q_INVOKABLE void send(const QString &text, Agent *agent, bool webSearch);

    // Takes the first image of a drop: image data, or a local image file (read in the
    // background). Anything else is refused and nothing is attached; so is an image over the
    // size limit (AImage::maxDataBytes) and any image for a model that does not take images,
    // with attachmentRefused saying why.
    bool onHandleDrop(const QMimeData *mime);
    Q_INVOKABLE bool onHandleDropUrls(const QList<QUrl> &urls);
    Q_INVOKABLE bool onHandleDropData(const QByteArray &data);
    // Fetches an image a browser dragged by its address (RemoteImageLoader's rules) and
    // attaches it; a fetch that fails or brings no image is refused with the reason.
    bool onHandleDropWebImage(const QUrl &url);

signals:
    void selectedAgentChanged();
    void messageChanged();
    void imagesDataChanged();
    // An image was not attached; the reason is meant for the user.
    void attachmentRefused(const QString &reason);
    // A prompt was not sent; the reason is meant for the user.
    void sendRefused(const QString &reason);
    void answeringModelChanged();
    void webSearchOfferedChanged();
    void draftChanged();
    void costEstimateChanged();

private:
    void followAgent();
    void modelResolvedAnew();
    // The assistant that would answer: the one chosen, else the open chat's.
    Agent *answeringAgent(Agent *chosen) const;
    // The chat's part of the estimate is counted again only when the chat or its messages
    // change; a keystroke counts the draft alone.
    void recountChat();
    void updateCostEstimate();
    LanguageModel modelFor(Agent *agent) const;
    // Why a prompt for this assistant's model cannot be sent as it is, or empty.
    QString sendRefusal(Agent *agent) const;
    bool attach(const QByteArray &data, const QString &name = {});

    ChatListController *m_chats;
    AnswerController *m_answers;
    RemoteImageLoader *m_images;
    QPointer<Agent> m_selectedAgent;
    QPointer<Agent> m_followedAgent; // whose model changes are passed on
    QString m_message;
    QList<QByteArray> m_imagesData;
    QString m_draft;
    qint64 m_chatCharacters = 0;
    QString m_costEstimate;
};
