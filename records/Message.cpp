/*
 * Implements a conversation turn: its text, token counts, tools and ending, plus its links to a
 * chat, images and annotations. Setters compare first, then store, call touch() and emit, so an
 * unchanged value causes no write or redraw. Links are driven from the child's side: the append
 * methods call the child's setMessage(), and an annotation calls back into linkAnnotation() to
 * update the list here. The image and annotation lists go through ensureLoaded() before they are
 * read or added to.
 */
#include "records/Message.h"

#include "core/LanguageModelCatalog.h"
#include "records/AImage.h"
#include "records/Agent.h"
#include "records/AiChat.h"
#include "records/Annotation.h"
#include "records/RecordStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// Indices passed to ensureLoaded() to say which list is wanted.
enum Relation { Images = 0, Annotations = 1 };
} // namespace

std::optional<Message::Tool> Message::Tool::decode(const QJsonValue &value)
{
    // For a value that is not an object this gives an empty one, so the lookups below are harmless
    // and the check after them rejects it.
    const QJsonObject o = value.toObject();
    const QJsonValue t = o.value(QStringLiteral("type"));
    const QJsonValue s = o.value(QStringLiteral("searchContextSize"));
    if (!value.isObject() || !t.isString() || !s.isString())
        return std::nullopt;
    return Tool{t.toString(), s.toString()};
}

QByteArray Message::encodeTools(const QList<Tool> &tools)
{
    // Written by hand because QJsonObject sorts keys, and the encoded form puts "type" first.
    auto quoted = [](const QString &text) {
        // A JSON document holds an array or object, not a bare string, so the text is wrapped and
        // the brackets cut off again: ["low"] becomes "low", with quotes and escapes in place.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray out = "[";
    for (const Tool &tool : tools) {
        // The opening bracket makes the size 1, so a comma is added from the second tool on.
        if (out.size() > 1)
            out += ',';
        out += "{\"type\":" + quoted(tool.type) +
               ",\"searchContextSize\":" + quoted(tool.searchContextSize) + '}';
    }
    return out + ']';
}

std::optional<QList<Message::Tool>> Message::decodeTools(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isArray())
        return std::nullopt;
    QList<Tool> tools;
    for (const QJsonValue &v : doc.array()) {
        auto tool = Tool::decode(v);
        // One bad element rejects the whole list. An empty array is still valid and gives an empty
        // list, not nullopt.
        if (!tool)
            return std::nullopt;
        tools.append(*tool);
    }
    return tools;
}

QString Message::roleText(Role role)
{
    switch (role) {
    case Role::System:
        return QStringLiteral("system");
    case Role::Developer:
        return QStringLiteral("developer");
    case Role::User:
        return QStringLiteral("user");
    case Role::Assistant:
        return QStringLiteral("assistant");
    case Role::Tool:
        return QStringLiteral("tool");
    }
    // Reached only by a value outside the enum.
    return QStringLiteral("user");
}

std::optional<Message::Role> Message::roleFromText(const QString &text)
{
    // Searches through roleText(), so both directions share one set of names. The match is exact,
    // including case.
    for (Role r : {Role::System, Role::Developer, Role::User, Role::Assistant, Role::Tool}) {
        if (roleText(r) == text)
            return r;
    }
    return std::nullopt;
}

Message::Message(QObject *parent) : Record(parent) {}

Message::Message(Role role, const QString &content, AiChat *chat, const QList<AImage *> &images)
    : Record(nullptr)
{
    // Assigned before setChat(), which may insert this message into the chat's store at once; the
    // record is then already filled.
    m_role = role;
    m_content = content;
    setChat(chat);
    for (AImage *image : images)
        appendImage(image);
}

void Message::setRole(Role value)
{
    if (m_role == value)
        return;
    m_role = value;
    touch();
    emit roleChanged();
}

void Message::setContent(const QString &value)
{
    if (m_content == value)
        return;
    // Remembered before the change, so hasContentChanged goes out only when the text turns from
    // empty to non-empty or back.
    const bool had = hasContent();
    m_content = value;
    touch();
    emit contentChanged();
    if (had != hasContent())
        emit hasContentChanged();
}

void Message::appendContent(const QString &piece)
{
    // Past this point the text is certain to be non-empty, so the check below needs only the
    // earlier state.
    if (piece.isEmpty())
        return;
    const bool had = hasContent();
    m_content.append(piece);
    touch();
    emit contentChanged();
    if (!had)
        emit hasContentChanged();
}

void Message::setChat(AiChat *value)
{
    if (m_chat == value)
        return;
    // The old chat lets go first, so the message is not listed in two chats.
    if (m_chat)
        m_chat->unlinkMessage(this);
    m_chat = value;
    if (m_chat) {
        m_chat->linkMessage(this);
        // If only one of the two is in a store, the other joins it. When both or neither are,
        // nothing is inserted.
        if (store() && !m_chat->store())
            store()->insert(m_chat);
        else if (m_chat->store() && !store())
            m_chat->store()->insert(this);
    }
    touch();
    emit chatChanged();
}

void Message::setPromptTokens(qint64 value)
{
    if (m_promptTokens == value)
        return;
    m_promptTokens = value;
    touch();
    emit tokensChanged();
}

void Message::setCompletionTokens(qint64 value)
{
    if (m_completionTokens == value)
        return;
    m_completionTokens = value;
    touch();
    emit tokensChanged();
}

void Message::setUsedWebSearch(bool value)
{
    if (m_usedWebSearch == value)
        return;
    m_usedWebSearch = value;
    touch();
    emit usedWebSearchChanged();
}

void Message::setEnding(Ending ending, const QString &detail)
{
    // The same ending with a new detail still counts as a change, since the note is built from
    // both.
    if (m_ending == ending && m_endingDetail == detail)
        return;
    m_ending = ending;
    m_endingDetail = detail;
    touch();
    emit endingChanged();
}

QString Message::endingNote() const
{
    QString note;
    switch (m_ending) {
    case Ending::Complete:
    case Ending::Streaming:
        return {};
    case Ending::Stopped:
        note = QStringLiteral("Stopped");
        break;
    case Ending::Interrupted:
        note = QStringLiteral("Interrupted");
        break;
    case Ending::Failed:
        // The reason says what failed, as it did the moment it happened.
        if (!m_endingDetail.isEmpty())
            return m_endingDetail;
        note = QStringLiteral("Failed");
        break;
    }
    // Interrupted with detail "x" gives "Interrupted — x"; with no detail it gives just
    // "Interrupted". A failure with a detail has already returned that detail alone.
    return m_endingDetail.isEmpty() ? note : note + QStringLiteral(" — ") + m_endingDetail;
}

void Message::setTools(const QList<Tool> &value)
{
    if (m_tools == value)
        return;
    m_tools = value;
    touch();
    emit toolsChanged();
}

// Returns the live list, not a copy. A caller that links or unlinks images while looping over it
// must copy it first.
const QList<AImage *> &Message::images() const
{
    ensureLoaded(Images);
    return m_images;
}

void Message::appendImage(AImage *image)
{
    if (image)
        image->setMessage(this);
}

const QList<Annotation *> &Message::annotations() const
{
    ensureLoaded(Annotations);
    return m_annotations;
}

void Message::appendAnnotation(Annotation *annotation)
{
    if (annotation)
        annotation->setMessage(this);
}

void Message::linkImage(AImage *image)
{
    // Done before the duplicate check, so an image that this call brings in is not appended a
    // second time.
    ensureLoaded(Images);
    if (m_images.contains(image))
        return;
    m_images.append(image);
    emit imagesChanged();
}

void Message::unlinkImage(AImage *image)
{
    if (m_images.removeOne(image))
        emit imagesChanged();
}

void Message::linkAnnotation(Annotation *annotation)
{
    ensureLoaded(Annotations);
    if (m_annotations.contains(annotation))
        return;
    m_annotations.append(annotation);
    emit annotationsChanged();
}

// Called by setMessage() while the annotation still points here. An annotation not in the list is
// ignored without a signal.
void Message::unlinkAnnotation(Annotation *annotation)
{
    if (m_annotations.removeOne(annotation))
        emit annotationsChanged();
}

bool Message::sameAs(const Message *other) const
{
    // Compares identity and creation time only; two copies with different text still count as the
    // same.
    return other && other->id() == id() && other->createdAt() == createdAt();
}
