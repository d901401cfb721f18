#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqml.h>

// Colours and sizes of the message display, light or dark after the system appearance.
// Qt 6.4 has no colour-scheme query, so the palette's window lightness decides.
class MessageStyle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)
    Q_PROPERTY(QColor primaryText READ primaryText NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor pink READ pink NOTIFY changed)
    Q_PROPERTY(QColor controlBackground READ controlBackground NOTIFY changed)
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY changed)
    Q_PROPERTY(QColor codeCardColor READ codeCardColor NOTIFY changed)
    Q_PROPERTY(QColor codeHeaderBackground READ codeHeaderBackground NOTIFY changed)
    Q_PROPERTY(QColor codeHeaderText READ codeHeaderText NOTIFY changed)
    Q_PROPERTY(QColor linkColor READ accent NOTIFY changed)
    Q_PROPERTY(int baseFontSize MEMBER baseFontSize CONSTANT)
    Q_PROPERTY(int codeFontSize MEMBER codeFontSize CONSTANT)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
public:
    static constexpr int baseFontSize = 15;
    static constexpr int codeFontSize = 13; // 0.85 em of the base size

    explicit MessageStyle(QObject *parent = nullptr);
    static bool systemIsDark();

    bool dark() const { return m_dark; }
    void setDark(bool dark); // overrides the system appearance (screenshots, tests)
    QColor primaryText() const;
    QColor secondaryText() const;
    QColor accent() const;
    QColor pink() const;
    QColor controlBackground() const;
    QColor windowBackground() const;
    QColor codeCardColor() const;
    QColor codeHeaderBackground() const;
    QColor codeHeaderText() const;
    QString monospaceFamily() const;

    Q_INVOKABLE int headingSize(int level) const;
    // Opens an address in the default browser when it is http or https; false otherwise.
    Q_INVOKABLE bool openLink(const QString &url);
    // Clears the clipboard and puts plain text on it.
    Q_INVOKABLE void copyText(const QString &text);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_dark = false;
    bool m_overridden = false;
};
