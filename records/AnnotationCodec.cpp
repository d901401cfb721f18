/*
 * Moves a citation between its table row, its object and its mirrored document, keeping absent
 * texts absent. Reading fills the fields directly and emits nothing, while applying a document
 * uses the setters and links the message last.
 */
#include "records/AnnotationCodec.h"

#include "core/OneLineText.h"
#include "records/Annotation.h"
#include "records/Message.h"
#include "records/RecordCodec.h"

using namespace RecordCodec;

bool AnnotationCodec::write(SqliteDatabase *db, const Annotation *a, QString *why)
{
    auto q = db->prepare(
        "INSERT INTO annotation(id, messageId, createdAt, type, url, title) "
        "VALUES(?,?,?,?,?,?) ON CONFLICT(id) DO UPDATE SET messageId=excluded.messageId, "
        "createdAt=excluded.createdAt, type=excluded.type, url=excluded.url, "
        "title=excluded.title");
    if (!q)
        return false;
    q->bind(1, storeId(a->id()));
    bindIdOf(*q, 2, a->m_message);
    q->bind(3, toMs(a->createdAt()));
    bindOptional(*q, 4, a->m_type);
    bindOptional(*q, 5, a->m_url);
    bindOptional(*q, 6, a->m_title);
    return run(*q, why);
}

Annotation *AnnotationCodec::read(const SqliteStatement &row, Message *message)
{
    auto *a = new Annotation;
    a->m_id = idFrom(row.text(0));
    a->m_createdAt = fromMs(row.int64(2));
    a->m_type = optionalText(row, 3);
    a->m_url = optionalText(row, 4);
    a->m_title = optionalText(row, 5);
    // The direct assignment bypasses setTitle(), so its cleaning is repeated here.
    if (a->m_title)
        a->m_title = OneLineText::cleaned(*a->m_title);
    // Sets one end of the link only: the message's list is not touched, as it would be by
    // setMessage().
    a->m_message = message;
    a->m_persisted = true;
    return a;
}

QVariantMap AnnotationCodec::document(const SqliteStatement &row)
{
    return {{"messageId", optionalIdValue(row, 1)},
            {"createdAt", row.int64(2)},
            {"type", optionalTextValue(row, 3)},
            {"url", optionalTextValue(row, 4)},
            {"title", optionalTextValue(row, 5)}};
}

void AnnotationCodec::apply(Annotation *a, const QVariantMap &f, Message *message)
{
    a->setType(optionalString(f.value("type")));
    a->setUrl(optionalString(f.value("url")));
    a->setTitle(optionalString(f.value("title")));
    a->setCreatedAt(timeOf(f.value("createdAt")));
    // This leads to setMessage(), which may insert the citation into the message's store, so the
    // fields above are filled first. A null message leaves the present link as it is.
    if (message && a->message() != message)
        message->appendAnnotation(a);
}
