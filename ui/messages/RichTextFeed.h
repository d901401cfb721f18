#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QtQml/qqml.h>

#include <optional>

class QQuickItem;
class QTextDocument;

// Gives a rich-text TextEdit its text. While the text grows (an answer streaming in), html
// that only adds text, bold, italic, struck or code (at the end of what is shown, as new list
// items, or in a table cell) is put into the edit's document in the format the importer would
// give it: the edit then lays out and redraws only the block that grew, where setting the
// whole text would parse the html, lay out every block and rebuild all of its text nodes. A
// text of plain blocks (no list or table) that changed only in its last blocks, as highlighted
// code does when its last line takes its colours, keeps the blocks that are the same and takes
// the rest from the new html read aside; a table that gained rows keeps the rows before its
// last one. Any other change sets the whole text, and so does the end of growing, so a
// finished text is exactly what setting it whole gives.
class RichTextFeed : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The TextEdit (rich text) to feed; its text is this feed's alone to set.
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(QString html READ html WRITE setHtml NOTIFY htmlChanged)
    // Whether appending is allowed: the text is still growing.
    Q_PROPERTY(bool growing READ growing WRITE setGrowing NOTIFY growingChanged)
    // Changes appended in place, and whole texts set, since the feed began.
    Q_PROPERTY(int appendCount READ appendCount NOTIFY htmlChanged)
    Q_PROPERTY(int setCount READ setCount NOTIFY htmlChanged)
public:
    explicit RichTextFeed(QObject *parent = nullptr) : QObject(parent) {}

    QQuickItem *target() const { return m_target; }
    void setTarget(QQuickItem *target);
    QString html() const { return m_html; }
    void setHtml(const QString &html);
    bool growing() const { return m_growing; }
    void setGrowing(bool growing);
    int appendCount() const { return m_appendCount; }
    int setCount() const { return m_setCount; }

    // A run of new text: in the format of the text where the shown text ends, or of the block
    // around it, with the formats of the inline elements (bold, italic, struck, code) it sits in
    // on top. `text` is what the html importer would show: entities decoded, white space folded.
    struct Span {
        QString text;
        bool inBlock = false;
        QStringList tags;     // opening tags of the elements the new html opened around it
        bool newItem = false; // it begins a new item at the end of the block's list
    };
    // How `now` grows `before` where the document can take it without setting it whole: text,
    // bold, italic, struck or code added where the shown text ends, in new items of a list, or
    // in a cell of a table. The new html may close the inline elements open where the shown text
    // ends and open new ones; anything else sets the text whole.
    struct Growth {
        QList<Span> spans;
        // The character the document must hold just before the new text; none for an empty
        // table cell.
        QChar last;
        int row = -1;
        int column = -1;
        // At the end of the text of cell (row, column) of the block's table.
        bool inCell() const { return row >= 0; }
    };
    static std::optional<Growth> growth(const QString &before, const QString &now);

signals:
    void targetChanged();
    void htmlChanged();
    void growingChanged();

private:
    QTextDocument *document() const;
    void update();
    // The ways of putting the new html into the shown document in place; false, with nothing
    // changed, when it cannot take it so.
    bool append(QTextDocument *doc);
    bool replaceTail(QTextDocument *doc);
    bool appendRows(QTextDocument *doc);
    // The new html is shown, in part appended in place.
    void appended();
    void setWhole();

    QPointer<QQuickItem> m_target;
    QString m_html;
    QString m_shown;        // the html the edit's document holds
    bool m_patched = false; // some of it was appended rather than set whole
    bool m_growing = false;
    int m_appendCount = 0;
    int m_setCount = 0;
};
