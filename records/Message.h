#pragma once

#include "core/UsageMeter.h"
#include "records/Record.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <optional>

class AiChat;
class AImage;
class Annotation;

// One turn of a conversation.
class Message : public Record {
    Q_OBJECT
    Q_MOC_INCLUDE("records/AiChat.h")
    Q_MOC_INCLUDE("records/AImage.h")
    Q_MOC_INCLUDE("records/Annotation.h")
    Q_PROPERTY(Role role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QString roleName READ roleName NOTIFY roleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    // Whether there is any text, told only when that changes: views that only ask this stay
    // still while an answer streams.
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY hasContentChanged)
    Q_PROPERTY(AiChat *chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(qint64 promptTokens READ promptTokens WRITE setPromptTokens NOTIFY tokensChanged)
    Q_PROPERTY(qint64 completionTokens READ completionTokens WRITE setCompletionTokens NOTIFY
                   tokensChanged)
    Q_PROPERTY(
        bool usedWebSearch READ usedWebSearch WRITE setUsedWebSearch NOTIFY usedWebSearchChanged)
    Q_PROPERTY(int imageCount READ imageCount NOTIFY imagesChanged)
    Q_PROPERTY(Ending ending READ ending NOTIFY endingChanged)
    // The line shown under an answer that ended early ("Stopped", "Interrupted — ..."); empty
    // for a whole answer and while it arrives.
    Q_PROPERTY(QString endingNote READ endingNote NOTIFY endingChanged)
    // Whether the answer ended by a fault (cut off, failed), not whole or stopped on purpose.
    Q_PROPERTY(bool endedByFault READ endedByFault NOTIFY endingChanged)
public:
    enum class Role { System, Developer, User, Assistant, Tool };
    Q_ENUM(Role)
    // How an answer's arrival ended. Stored as its number: never renumber.
    enum class Ending {
        Complete = 0,    // whole, or not an answer
        Streaming = 1,   // still arriving (left so by a crash until the next start)
        Stopped = 2,     // by the user, or as the app quit or the user signed out
        Interrupted = 3, // the connection was cut, or the app closed while it arrived
        Failed = 4,      // OpenRouter reported an error or did not answer in time
    };
    Q_ENUM(Ending)

    // A tool setting, kept encoded inside the message.
    struct Tool {
        QString type;
        QString searchContextSize;
        bool operator==(const Tool &) const = default;
        // Both keys are required; anything else fails.
        static std::optional<Tool> decode(const QJsonValue &value);
    };
    static QByteArray encodeTools(const QList<Tool> &tools);
    static std::optional<QList<Tool>> decodeTools(const QByteArray &json);

    static QString roleText(Role role);
    static std::optional<Role> roleFromText(const QString &text);

    explicit Message(QObject *parent = nullptr);
    Message(Role role, const QString &content, AiChat *chat = nullptr,
            const QList<AImage *> &images = {});

    static constexpr Kind staticKind = Kind::Message;
    Kind kind() const override { return staticKind; }

    Role role() const { return m_role; }
    void setRole(Role value);
    QString roleName() const { return roleText(m_role); }
    QString content() const { return m_content; }
    bool hasContent() const { return !m_content.isEmpty(); }
    void setContent(const QString &value);
    // Streaming appends without re-copying the whole text.
    void appendContent(const QString &piece);
    AiChat *chat() const { return m_chat; }
    void setChat(AiChat *value);
    qint64 promptTokens() const { return m_promptTokens; }
    void setPromptTokens(qint64 value);
    qint64 completionTokens() const { return m_completionTokens; }
    void setCompletionTokens(qint64 value);
    bool usedWebSearch() const { return m_usedWebSearch; }
    void setUsedWebSearch(bool value);
    QList<Tool> tools() const { return m_tools; }
    void setTools(const QList<Tool> &value);

    Ending ending() const { return m_ending; }
    // Why, when more than the ending itself is worth saying ("Tavix quit while ...").
    QString endingDetail() const { return m_endingDetail; }
    void setEnding(Ending ending, const QString &detail = {});
    QString endingNote() const;
    bool endedByFault() const
    {
        return m_ending == Ending::Interrupted || m_ending == Ending::Failed;
    }

    const QList<AImage *> &images() const;
    int imageCount() const { return images().size(); }
    void appendImage(AImage *image);
    const QList<Annotation *> &annotations() const;
    void appendAnnotation(Annotation *annotation);

    bool sameAs(const Message *other) const;

signals:
    void roleChanged();
    void contentChanged();
    void hasContentChanged();
    void chatChanged();
    void tokensChanged();
    void usedWebSearchChanged();
    void toolsChanged();
    void imagesChanged();
    void annotationsChanged();
    void endingChanged();

private:
    friend class AImage;
    friend class Annotation;
    friend class RecordStore;
    friend class RecordRows;
    friend struct MessageCodec;
    void linkImage(AImage *image);
    void unlinkImage(AImage *image);
    void linkAnnotation(Annotation *annotation);
    void unlinkAnnotation(Annotation *annotation);

    Role m_role = Role::User;
    QString m_content;
    AiChat *m_chat = nullptr;
    qint64 m_promptTokens = 0;
    qint64 m_completionTokens = 0;
    bool m_usedWebSearch = false;
    Ending m_ending = Ending::Complete;
    QString m_endingDetail;
    QList<Tool> m_tools;
    QList<AImage *> m_images;
    QList<Annotation *> m_annotations;
};
