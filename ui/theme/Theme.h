#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QObject>
#include <QtQml/qqml.h>

class Appearance;

// The look of every view: colours for light and dark, font sizes named after their use and
// derived from the system font, spacing, radii and timings. Light or dark follows Appearance
// live; setting `dark` forces one (pictures, tests). Every text colour is meant for the
// backgrounds textPairs() lists, where it keeps a contrast of at least 4.5:1. Each QML engine
// makes its own; C++ that needs a colour asks colorOf() for the look it draws in.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY changed)

    Q_PROPERTY(QColor window READ window NOTIFY changed)
    Q_PROPERTY(QColor sidebar READ sidebar NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor popup READ popup NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor link READ link NOTIFY changed)
    Q_PROPERTY(QColor accent READ accent NOTIFY changed)
    Q_PROPERTY(QColor onAccent READ onAccent NOTIFY changed)
    Q_PROPERTY(QColor destructive READ destructive NOTIFY changed)
    Q_PROPERTY(QColor onDestructive READ onDestructive NOTIFY changed)
    Q_PROPERTY(QColor destructiveText READ destructiveText NOTIFY changed)
    Q_PROPERTY(QColor success READ success NOTIFY changed)
    Q_PROPERTY(QColor onSuccess READ onSuccess NOTIFY changed)
    Q_PROPERTY(QColor warning READ warning NOTIFY changed)
    Q_PROPERTY(QColor onWarning READ onWarning NOTIFY changed)
    Q_PROPERTY(QColor warningTint READ warningTint NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor hover READ hover NOTIFY changed)
    Q_PROPERTY(QColor userBubble READ userBubble NOTIFY changed)
    Q_PROPERTY(QColor userBubbleOutline READ userBubbleOutline NOTIFY changed)
    Q_PROPERTY(QColor selectedRow READ selectedRow NOTIFY changed)
    Q_PROPERTY(QColor selectedOutline READ selectedOutline NOTIFY changed)
    Q_PROPERTY(QColor codeBackground READ codeBackground NOTIFY changed)
    Q_PROPERTY(QColor codeHeader READ codeHeader NOTIFY changed)
    Q_PROPERTY(QColor codeText READ codeText NOTIFY changed)
    Q_PROPERTY(QColor inlineCodeBackground READ inlineCodeBackground NOTIFY changed)
    Q_PROPERTY(QColor inlineCodeText READ inlineCodeText NOTIFY changed)
    Q_PROPERTY(QColor avatarStart READ avatarStart NOTIFY changed)
    Q_PROPERTY(QColor avatarEnd READ avatarEnd NOTIFY changed)
    Q_PROPERTY(QColor onAvatar READ onAvatar NOTIFY changed)
    Q_PROPERTY(QColor viewerBackground READ viewerBackground NOTIFY changed)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY changed)

    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontsChanged)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily NOTIFY fontsChanged)
    Q_PROPERTY(int captionSize READ captionSize NOTIFY fontsChanged)
    Q_PROPERTY(int smallSize READ smallSize NOTIFY fontsChanged)
    Q_PROPERTY(int bodySize READ bodySize NOTIFY fontsChanged)
    Q_PROPERTY(int messageSize READ messageSize NOTIFY fontsChanged)
    Q_PROPERTY(int codeSize READ codeSize NOTIFY fontsChanged)
    Q_PROPERTY(int largeSize READ largeSize NOTIFY fontsChanged)
    Q_PROPERTY(int headlineSize READ headlineSize NOTIFY fontsChanged)
    Q_PROPERTY(int titleSize READ titleSize NOTIFY fontsChanged)
    Q_PROPERTY(int largeTitleSize READ largeTitleSize NOTIFY fontsChanged)
    Q_PROPERTY(int displaySize READ displaySize NOTIFY fontsChanged)

    Q_PROPERTY(int spacingTiny MEMBER spacingTiny CONSTANT)
    Q_PROPERTY(int spacingSmall MEMBER spacingSmall CONSTANT)
    Q_PROPERTY(int spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(int spacingLarge MEMBER spacingLarge CONSTANT)
    Q_PROPERTY(int spacingHuge MEMBER spacingHuge CONSTANT)
    Q_PROPERTY(int pagePadding MEMBER pagePadding CONSTANT)
    Q_PROPERTY(int radiusSmall MEMBER radiusSmall CONSTANT)
    Q_PROPERTY(int radius MEMBER radius CONSTANT)
    Q_PROPERTY(int radiusLarge MEMBER radiusLarge CONSTANT)
    Q_PROPERTY(int radiusCard MEMBER radiusCard CONSTANT)
    Q_PROPERTY(qreal disabledOpacity MEMBER disabledOpacity CONSTANT)
    Q_PROPERTY(int shortAnimation MEMBER shortAnimation CONSTANT)
    Q_PROPERTY(int scrollAnimation MEMBER scrollAnimation CONSTANT)
    Q_PROPERTY(int toastAnimation MEMBER toastAnimation CONSTANT)
    Q_PROPERTY(int sidebarMinWidth MEMBER sidebarMinWidth CONSTANT)
    Q_PROPERTY(int sidebarIdealWidth MEMBER sidebarIdealWidth CONSTANT)
    Q_PROPERTY(int chatRowMinHeight MEMBER chatRowMinHeight CONSTANT)
public:
    enum Role {
        Window,               // The window and the conversation.
        Sidebar,              // The chat and assistant lists.
        Surface,              // Fields, pills, cards and buttons of no colour of their own.
        Popup,                // Menus, drop-down lists and popovers.
        Text,                 // Text.
        SecondaryText,        // Less important text: dates, hints, placeholders.
        Link,                 // Links and text in the accent colour.
        Accent,               // The accent: filled buttons, marks of the selection.
        OnAccent,             // Text and icons on the accent.
        Destructive,          // Buttons that delete.
        OnDestructive,        // Text and icons on them.
        DestructiveText,      // Words of deleting and of errors, on a plain background.
        Success,              // Notices of success.
        OnSuccess,            // Text and icons on them.
        Warning,              // Badges that warn.
        OnWarning,            // Text on them.
        WarningTint,          // Notes that warn.
        Separator,            // Lines between parts.
        Outline,              // Outlines of fields and cards.
        Hover,                // Laid over a control under the pointer.
        UserBubble,           // The user's prompts.
        UserBubbleOutline,    // Their outline.
        SelectedRow,          // The selected entry of a list.
        SelectedOutline,      // Its outline.
        CodeBackground,       // Code blocks.
        CodeHeader,           // The bar over a code block.
        CodeText,             // Code without a colour of its own, and the bar's text.
        InlineCodeBackground, // Code within a sentence.
        InlineCodeText,       // Its text.
        AvatarStart,          // The assistant's avatar, top.
        AvatarEnd,            // The assistant's avatar, bottom.
        OnAvatar,             // The avatar's letter.
        ViewerBackground,     // Behind an image in the viewer.
        Shadow,               // Shadows.
        RoleCount
    };
    Q_ENUM(Role)

    static constexpr int spacingTiny = 4;
    static constexpr int spacingSmall = 8;
    static constexpr int spacing = 12;
    static constexpr int spacingLarge = 16;
    static constexpr int spacingHuge = 24;
    static constexpr int pagePadding = 40;
    static constexpr int radiusSmall = 6;
    static constexpr int radius = 8;
    static constexpr int radiusLarge = 12;
    static constexpr int radiusCard = 16;
    static constexpr qreal disabledOpacity = 0.5;
    static constexpr int shortAnimation = 200;
    static constexpr int scrollAnimation = 300;
    static constexpr int toastAnimation = 400;
    static constexpr int sidebarMinWidth = 240;
    static constexpr int sidebarIdealWidth = 280;
    static constexpr int chatRowMinHeight = 60;
    // No text is drawn smaller than this, whatever the system font.
    static constexpr int minimumSize = 9;
    static constexpr double minimumContrast = 4.5;

    // One text colour and the background it is drawn on.
    struct TextPair {
        QString name;
        QColor text;
        QColor background;
    };

    explicit Theme(QObject *parent = nullptr);

    bool dark() const { return m_dark; }
    void setDark(bool dark);
    // Follows the desktop again after setDark.
    Q_INVOKABLE void followSystem();

    QColor color(Role role) const { return colorOf(role, m_dark); }
    static QColor colorOf(Role role, bool dark);
    QColor window() const { return color(Window); }
    QColor sidebar() const { return color(Sidebar); }
    QColor surface() const { return color(Surface); }
    QColor popup() const { return color(Popup); }
    QColor text() const { return color(Text); }
    QColor secondaryText() const { return color(SecondaryText); }
    QColor link() const { return color(Link); }
    QColor accent() const { return color(Accent); }
    QColor onAccent() const { return color(OnAccent); }
    QColor destructive() const { return color(Destructive); }
    QColor onDestructive() const { return color(OnDestructive); }
    QColor destructiveText() const { return color(DestructiveText); }
    QColor success() const { return color(Success); }
    QColor onSuccess() const { return color(OnSuccess); }
    QColor warning() const { return color(Warning); }
    QColor onWarning() const { return color(OnWarning); }
    QColor warningTint() const { return color(WarningTint); }
    QColor separator() const { return color(Separator); }
    QColor outline() const { return color(Outline); }
    QColor hover() const { return color(Hover); }
    QColor userBubble() const { return color(UserBubble); }
    QColor userBubbleOutline() const { return color(UserBubbleOutline); }
    QColor selectedRow() const { return color(SelectedRow); }
    QColor selectedOutline() const { return color(SelectedOutline); }
    QColor codeBackground() const { return color(CodeBackground); }
    QColor codeHeader() const { return color(CodeHeader); }
    QColor codeText() const { return color(CodeText); }
    QColor inlineCodeBackground() const { return color(InlineCodeBackground); }
    QColor inlineCodeText() const { return color(InlineCodeText); }
    QColor avatarStart() const { return color(AvatarStart); }
    QColor avatarEnd() const { return color(AvatarEnd); }
    QColor onAvatar() const { return color(OnAvatar); }
    QColor viewerBackground() const { return color(ViewerBackground); }
    QColor shadow() const { return color(Shadow); }

    QString fontFamily() const;
    QString monospaceFamily() const;
    int captionSize() const { return sized(0.8); }
    int smallSize() const { return sized(0.9); }
    int bodySize() const { return sized(1.0); }
    int messageSize() const { return sized(1.1); }
    int codeSize() const { return sized(0.95); }
    int largeSize() const { return sized(1.2); }
    int headlineSize() const { return sized(1.35); }
    int titleSize() const { return sized(1.65); }
    int largeTitleSize() const { return sized(2.1); }
    int displaySize() const { return sized(3.2); }
    // The size of a markdown heading of level 1 to 6.
    Q_INVOKABLE int headingSize(int level) const;
    // The system font's size in pixels, which bodySize is.
    static int systemPixelSize();

    // `color` with its opacity multiplied by `opacity`.
    Q_INVOKABLE static QColor alpha(const QColor &color, qreal opacity);
    // The notice colour of a ToastController type (success, error, info).
    Q_INVOKABLE QColor toastColor(int type) const;
    // A markdown block's rich text in this look: links in the link colour, code within a
    // sentence in the code font and colours, at the size of the text around it.
    Q_INVOKABLE QString richText(const QString &html, int fontSize) const;

    // `top` laid over `bottom` (opaque), as drawn.
    Q_INVOKABLE static QColor over(const QColor &top, const QColor &bottom);
    // The contrast ratio of two opaque colours, 1 to 21 (WCAG 2).
    static double contrast(const QColor &a, const QColor &b);
    // Every text colour of the look with the backgrounds it is drawn on, code included.
    static QList<TextPair> textPairs(bool dark);

signals:
    void changed();
    void fontsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int sized(double factor) const;
    void follow();

    Appearance *m_appearance;
    bool m_dark = false;
    bool m_forced = false;
    int m_systemSize;
};
