#pragma once

#include <QColor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <optional>

// Light or dark, decided once for every view and followed while the app runs:
// TAVIX_APPEARANCE=light|dark, else the desktop's colour scheme as the freedesktop settings
// portal reports it (org.freedesktop.appearance color-scheme), else the lightness of the
// palette's window colour. Both the portal's SettingChanged signal and palette changes switch
// the look live.
class Appearance : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
public:
    // The portal's color-scheme values.
    enum Scheme : uint { NoPreference = 0, PreferDark = 1, PreferLight = 2 };

    // The rule. `forced` is TAVIX_APPEARANCE's value; `portal` what the portal said, if it
    // answered; `window` the palette's window colour.
    static bool isDark(const QByteArray &forced, std::optional<uint> portal, const QColor &window);

    // Reads the portal on `bus` (the session bus in the app; a private one in tests).
    explicit Appearance(const QDBusConnection &bus, QObject *parent = nullptr);
    explicit Appearance(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    // What the portal last said; empty while it has said nothing.
    std::optional<uint> portalScheme() const { return m_portal; }

signals:
    void darkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void onSettingChanged(const QDBusMessage &message);

private:
    void readPortal();
    void askLater(const QString &method, const std::function<void()> &otherwise);
    void takePortalReply(const QVariant &value);
    void update();

    QDBusConnection m_bus;
    QByteArray m_forced;
    std::optional<uint> m_portal;
    bool m_dark = false;
    // The portal has announced a change since it was asked.
    bool m_announced = false;
};
