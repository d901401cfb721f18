#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The state of one toast laid over a view: whether it shows, its text and kind, and how
// long it stays. A host shows it by setting message and type and then show to true (or
// through present()); it sets show back to false after duration seconds (on the
// application's Clock, so tests can move time by hand).
//
// Each appearance schedules its own hide job and none is cancelled, but a job only hides
// the appearance that scheduled it: a toast hidden and shown again before an earlier job
// fires stays its full duration.
class ToastController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool show READ show WRITE setShow NOTIFY showChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(ToastType type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY durationChanged)
public:
    // The kinds of notice, in this order: success, error, info.
    enum ToastType { Success, Error, Info };
    Q_ENUM(ToastType)

    explicit ToastController(QObject *parent = nullptr);

    bool show() const { return m_show; }
    void setShow(bool value);
    QString message() const { return m_message; }
    void setMessage(const QString &value);
    ToastType type() const { return m_type; }
    void setType(ToastType value);
    double duration() const { return m_duration; }
    // Seconds; negative values count as zero.
    void setDuration(double seconds);

    // Sets the text and kind, then shows the toast.
    Q_INVOKABLE void present(const QString &message, ToastController::ToastType type);

signals:
    void showChanged();
    void messageChanged();
    void typeChanged();
    void durationChanged();

private:
    bool m_show = false;
    QString m_message;
    ToastType m_type = Success;
    double m_duration = 3.0;
    quint64 m_appearance = 0; // counts appearances; a hide job carries the one it belongs to
};
