#pragma once

#include "records/Record.h"

#include <QByteArray>

class Message;

// One image attached to a prompt. The bytes are read from the store on first use.
class AImage : public Record {
    Q_OBJECT
    Q_MOC_INCLUDE("records/Message.h")
    Q_PROPERTY(QByteArray data READ data WRITE setData NOTIFY dataChanged)
    Q_PROPERTY(Message *message READ message WRITE setMessage NOTIFY messageChanged)
public:
    explicit AImage(QObject *parent = nullptr);
    explicit AImage(const QByteArray &data, Message *message = nullptr);

    // The largest image a prompt may carry, the model providers' own limit. Larger images are
    // refused where they enter, and the store never writes one.
    static constexpr qsizetype maxDataBytes = 20 * 1024 * 1024;

    static constexpr Kind staticKind = Kind::Image;
    Kind kind() const override { return staticKind; }

    QByteArray data() const;
    void setData(const QByteArray &value);
    Message *message() const { return m_message; }
    void setMessage(Message *value);

signals:
    void dataChanged();
    void messageChanged();

private:
    friend class RecordStore;
    friend class RecordRows;
    friend struct AImageCodec;
    QByteArray m_data;
    Message *m_message = nullptr;
    bool m_dataDirty = true; // the bytes differ from what is on disk
};
