#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTimer>
#include <QtQml/qqml.h>

class QQuickItem;
class QTextDocument;

// Measures and styles the prompt editor's text, and pastes into it. Every line carries 5 points
// of extra spacing; the composer grows with the measured height up to 20 lines of the font.
class PromptMetrics : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The editor's document: the line spacing is applied to every paragraph of it.
    Q_PROPERTY(QQuickTextDocument *document READ document WRITE setDocument NOTIFY documentChanged)
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(qreal maxHeight READ maxHeight NOTIFY fontSizeChanged)
    // One line of the font without the spacing: the height of an empty editor.
    Q_PROPERTY(qreal lineHeight READ lineHeight NOTIFY fontSizeChanged)
    // A long paste goes in piece by piece, each small enough to lay out between two frames;
    // true from its first piece until its last is in. The editor takes no other edit meanwhile.
    Q_PROPERTY(bool pasting READ isPasting NOTIFY pastingChanged)
public:
    static constexpr qreal lineSpacing = 5;
    static constexpr int maxLines = 20;
    // The longest text a paste may bring: beyond it the editor's own layout would hold the
    // window for seconds.
    static constexpr qsizetype maxPasteCharacters = 2 * 1024 * 1024;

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
    // The same, exact up to `limit`; a taller text gives some height at or above it, found from
    // its first lines only, so that a long text costs no more than a screenful.
    static qreal measure(const QString &text, const QFont &font, qreal width, qreal limit);
    // Measured up to maxHeight: the composer shows no more.
    Q_INVOKABLE qreal measure(const QString &text, qreal width) const;

    // Puts the clipboard's text in place of the document's characters from `start` to `end` (the
    // editor's selection), as one undo step; the new lines take the spacing of the line they are
    // pasted into. The first piece goes in at once, the rest on later turns of the event loop
    // (see pasting); another edit meanwhile ends the paste where it is. A text longer than
    // maxPasteCharacters is refused with pasteRefused and nothing changes, as is a paste
    // while one is under way. False when there is no document.
    Q_INVOKABLE bool paste(int start, int end);
    bool isPasting() const { return m_pasted > 0 && !m_pasteText.isEmpty(); }
    // Why a paste of this many characters is refused, or empty when it is not.
    static QString pasteRefusal(qsizetype characters);

signals:
    void documentChanged();
    void fontSizeChanged();
    // A paste was not made; the reason is meant for the user.
    void pasteRefused(const QString &reason);
    void pastingChanged();

private:
    void applySpacing(int position, int added);
    // The text item the document belongs to.
    QQuickItem *editor() const;
    void drawOnlyWhatIsSeen();
    void pastePiece();
    void stopPasting();

    QPointer<QQuickTextDocument> m_document;
    qreal m_fontSize = 14;
    bool m_styling = false;
    // The paste under way: its text, how much of it is in, and where the rest goes.
    QString m_pasteText;
    qsizetype m_pasted = 0;
    QTextCursor m_pasteCursor;
    qsizetype m_pieceSize = 8 * 1024;
    bool m_inserting = false;
    QTimer m_viewportCheck;
};
