#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QtQml/qqml.h>

class QTextDocument;

// Measures and styles the prompt editor's text. Every line carries 5 points of extra
// spacing; the composer grows with the measured height up to 20 lines of the font.
class PromptMetrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The editor's document: the line spacing is applied to every paragraph of it.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(qreal maxHeight READ maxHeight NOTIFY fontSizeChanged)
    // One line of the font without the spacing: the height of an empty editor.
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY fontSizeChanged)
public:
    static constexpr qreal lineSpacing = 5;
    static constexpr int maxLines = 20;

    explicit PromptMetrics(QObject *parent = nullptr);

    QQuickTextDocument *document() const { return m_document; }
    void setDocument(QQuickTextDocument *document);
    qreal fontSize() const { return m_fontSize; }
    void setFontSize(qreal size);

    // 20 lines of the font: ascent + descent + leading, each.
    qreal maxHeight() const { return maxHeightFor(m_fontSize); }
    static qreal maxHeightFor(qreal fontSize);
    qreal lineHeight() const { return lineHeightFor(m_fontSize); }
    static qreal lineHeightFor(qreal fontSize);
    static QFont fontFor(qreal fontSize);

    // Height of `text` laid out `width` wide: the sum of its line heights (each with the
    // spacing); a trailing line break adds one empty line without the spacing. 0 for no text.
    static qreal measure(const QString &text, const QFont &font, qreal width);
    Q_INVOKABLE qreal measure(const QString &text, qreal width) const;

signals:
    void documentChanged();
    void fontSizeChanged();

private:
    void applySpacing(int position, int added);

    QPointer<QQuickTextDocument> m_document;
    qreal m_fontSize = 14;
    bool m_styling = false;
};
