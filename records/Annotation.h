/*
 * Declares a citation whose type, URL and title may each be absent, which is kept distinct from
 * being empty. Setters take and keep the optional values, while the properties read flattened
 * text, and the message link is changed through setMessage() so that both ends agree.
 */
#pragma once

#include "records/Record.h"

#include <optional>

class Message;

// One URL citation of an answer.
class Annotation : public Record {
    Q_OBJECT
    Q_MOC_INCLUDE("records/Message.h")
    Q_PROPERTY(QString type READ typeText NOTIFY changed)
    Q_PROPERTY(QString url READ urlText NOTIFY changed)
    Q_PROPERTY(QString title READ titleText NOTIFY changed)
    Q_PROPERTY(Message *message READ message WRITE setMessage NOTIFY messageChanged)
public:
    explicit Annotation(QObject *parent = nullptr);

    static constexpr Kind staticKind = Kind::Annotation;
    Kind kind() const override { return staticKind; }

    std::optional<QString> type() const { return m_type; }
    void setType(const std::optional<QString> &value);
    std::optional<QString> url() const { return m_url; }
    void setUrl(const std::optional<QString> &value);
    std::optional<QString> title() const { return m_title; }
    void setTitle(const std::optional<QString> &value);
    Message *message() const { return m_message; }
    void setMessage(Message *value);

    QString typeText() const { return m_type.value_or(QString()); }
    QString urlText() const { return m_url.value_or(QString()); }
    QString titleText() const { return m_title.value_or(QString()); }

signals:
    // Shared by all three texts, so a change to one makes bindings on the others read again.
    void changed();
    void messageChanged();

private:
    friend class RecordStore;
    friend class RecordRows;
    friend struct AnnotationCodec;
    void setField(std::optional<QString> &field, const std::optional<QString> &value);
    std::optional<QString> m_type;
    std::optional<QString> m_url;
    std::optional<QString> m_title;
    // Not deleted here. setMessage() keeps it in step with the message's own list;
    // AnnotationCodec::read() sets this pointer alone.
    Message *m_message = nullptr;
};
