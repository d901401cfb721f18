/*
 * Turns a role and a look into a colour, and a factor into a pixel size. Two tables hold the
 * colours, one per look; m_dark picks between them and follows Appearance unless setDark() has
 * forced a look. A change of look ends in changed(), a new system font size in fontsChanged(), and
 * QML then reads the properties again. alpha() and over() also mix entries of the tables, while
 * textPairs() and contrast() let the readability of each look be measured.
 */
#include "ui/theme/Theme.h"

#include "CodeTheme.h"
#include "ui/theme/Appearance.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <algorithm>
#include <array>
#include <cmath>

namespace {
using Table = std::array<QColor, Theme::RoleCount>;

// Gives an opaque colour, so text drawn on it has a definite contrast. The accent's red of 10 at
// 0.09 over white's 255 comes to about 233.
QColor blend(const QColor &top, qreal opacity, const QColor &bottom)
{
    return Theme::over(Theme::alpha(top, opacity), bottom);
}

// Order matters in here: the blended and faded entries read Accent, Warning, Window and Sidebar
// from the table itself, so those must be set first. A role added to the enum needs a line in both
// tables, or it stays an invalid colour.
Table lightTable()
{
    Table t;
    t[Theme::Window] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Sidebar] = QColor::fromRgb(QRgb(0xf4f4f6));
    t[Theme::Surface] = QColor::fromRgb(QRgb(0xefeff2));
    t[Theme::Popup] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Text] = QColor::fromRgb(QRgb(0x1d1d1f));
    t[Theme::SecondaryText] = QColor::fromRgb(QRgb(0x5b5e66));
    t[Theme::Link] = QColor::fromRgb(QRgb(0x0a5fcc));
    t[Theme::Accent] = QColor::fromRgb(QRgb(0x0a62d0));
    t[Theme::OnAccent] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Destructive] = QColor::fromRgb(QRgb(0xc4221d));
    t[Theme::OnDestructive] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::DestructiveText] = QColor::fromRgb(QRgb(0xb3201b));
    t[Theme::Success] = QColor::fromRgb(QRgb(0x1a7f37));
    t[Theme::OnSuccess] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Warning] = QColor::fromRgb(QRgb(0xf2a33a));
    t[Theme::OnWarning] = QColor::fromRgb(QRgb(0x1d1d1f));
    t[Theme::WarningTint] = blend(t[Theme::Warning], 0.14, t[Theme::Window]);
    // These three stay translucent, so they darken whatever lies beneath: 28 of 255 is about 11%
    // black.
    t[Theme::Separator] = QColor(0, 0, 0, 28);
    t[Theme::Outline] = QColor(0, 0, 0, 40);
    t[Theme::Hover] = QColor(0, 0, 0, 13);
    t[Theme::UserBubble] = blend(t[Theme::Accent], 0.09, t[Theme::Window]);
    t[Theme::UserBubbleOutline] = Theme::alpha(t[Theme::Accent], 0.22);
    t[Theme::SelectedRow] = blend(t[Theme::Accent], 0.11, t[Theme::Sidebar]);
    t[Theme::SelectedOutline] = Theme::alpha(t[Theme::Accent], 0.25);
    // Taken from the code theme, so that blocks drawn from this table match the background its
    // token colours are paired with.
    const CodeTheme code = CodeTheme::light();
    t[Theme::CodeBackground] = code.backgroundColor;
    t[Theme::CodeHeader] = QColor::fromRgb(QRgb(0xe6e6eb));
    t[Theme::CodeText] = code.plainTextColor;
    t[Theme::InlineCodeBackground] = QColor::fromRgb(QRgb(0xececf0));
    t[Theme::InlineCodeText] = QColor::fromRgb(QRgb(0x9c1b3c));
    t[Theme::AvatarStart] = QColor::fromRgb(QRgb(0x6a45d6));
    t[Theme::AvatarEnd] = QColor::fromRgb(QRgb(0x16727c));
    t[Theme::OnAvatar] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::ViewerBackground] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Shadow] = QColor(0, 0, 0, 38);
    return t;
}

Table darkTable()
{
    Table t;
    t[Theme::Window] = QColor::fromRgb(QRgb(0x1e1f23));
    t[Theme::Sidebar] = QColor::fromRgb(QRgb(0x18191c));
    t[Theme::Surface] = QColor::fromRgb(QRgb(0x2c2d33));
    t[Theme::Popup] = QColor::fromRgb(QRgb(0x2c2d33));
    t[Theme::Text] = QColor::fromRgb(QRgb(0xececf1));
    t[Theme::SecondaryText] = QColor::fromRgb(QRgb(0xa4a6ae));
    t[Theme::Link] = QColor::fromRgb(QRgb(0x7ab8ff));
    t[Theme::Accent] = QColor::fromRgb(QRgb(0x2a68d0));
    t[Theme::OnAccent] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Destructive] = QColor::fromRgb(QRgb(0xc62828));
    t[Theme::OnDestructive] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::DestructiveText] = QColor::fromRgb(QRgb(0xff8a80));
    t[Theme::Success] = QColor::fromRgb(QRgb(0x1a7f37));
    t[Theme::OnSuccess] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::Warning] = QColor::fromRgb(QRgb(0xf2a33a));
    t[Theme::OnWarning] = QColor::fromRgb(QRgb(0x1d1d1f));
    t[Theme::WarningTint] = blend(t[Theme::Warning], 0.14, t[Theme::Window]);
    // White instead of black, so that lines and hover lighten the dark surfaces.
    t[Theme::Separator] = QColor(255, 255, 255, 28);
    t[Theme::Outline] = QColor(255, 255, 255, 40);
    t[Theme::Hover] = QColor(255, 255, 255, 15);
    t[Theme::UserBubble] = blend(t[Theme::Accent], 0.2, t[Theme::Window]);
    t[Theme::UserBubbleOutline] = Theme::alpha(t[Theme::Accent], 0.45);
    t[Theme::SelectedRow] = blend(t[Theme::Accent], 0.22, t[Theme::Sidebar]);
    t[Theme::SelectedOutline] = Theme::alpha(t[Theme::Accent], 0.5);
    const CodeTheme code = CodeTheme::dark();
    t[Theme::CodeBackground] = code.backgroundColor;
    t[Theme::CodeHeader] = QColor::fromRgb(QRgb(0x303137));
    t[Theme::CodeText] = code.plainTextColor;
    t[Theme::InlineCodeBackground] = QColor::fromRgb(QRgb(0x34353b));
    t[Theme::InlineCodeText] = QColor::fromRgb(QRgb(0xff9db5));
    t[Theme::AvatarStart] = QColor::fromRgb(QRgb(0x6a45d6));
    t[Theme::AvatarEnd] = QColor::fromRgb(QRgb(0x16727c));
    t[Theme::OnAvatar] = QColor::fromRgb(QRgb(0xffffff));
    t[Theme::ViewerBackground] = QColor::fromRgb(QRgb(0x000000));
    t[Theme::Shadow] = QColor(0, 0, 0, 90);
    return t;
}

// Both tables are built on the first call, whichever look is asked for, and then shared by every
// Theme and by colorOf() for the rest of the run.
const Table &table(bool dark)
{
    static const Table light = lightTable();
    static const Table darkLook = darkTable();
    return dark ? darkLook : light;
}

// Undoes the sRGB curve for one channel from 0 to 1, as WCAG 2 defines it: 0.5 becomes about 0.21.
double channel(double c)
{
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white 1. Alpha is ignored; a translucent colour
// has to go through over() first.
double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

Theme::Theme(QObject *parent)
    : QObject(parent), m_appearance(new Appearance(this)), m_systemSize(systemPixelSize())
{
    // Copied before connecting, so the first look is in place without a signal; follow() later
    // compares against this copy.
    m_dark = m_appearance->dark();
    connect(m_appearance, &Appearance::darkChanged, this, &Theme::follow);
    if (qApp)
        qApp->installEventFilter(this);
}

void Theme::setDark(bool dark)
{
    // Set even when the look stays the same: forcing dark on a dark desktop must still hold when
    // the desktop turns light.
    m_forced = true;
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

void Theme::followSystem()
{
    // Cleared first, because follow() does nothing while a look is forced. It then catches up with
    // any change made meanwhile.
    m_forced = false;
    follow();
}

void Theme::follow()
{
    if (m_forced || m_appearance->dark() == m_dark)
        return;
    m_dark = m_appearance->dark();
    emit changed();
}

bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object sees events for other objects too, hence the test of
    // watched. The event is only observed and goes on to the base class.
    if (watched == qApp && event->type() == QEvent::ApplicationFontChange) {
        const int size = systemPixelSize();
        if (size != m_systemSize) {
            m_systemSize = size;
            emit fontsChanged();
        }
    }
    return QObject::eventFilter(watched, event);
}

// A number outside the enum, RoleCount included, gives an invalid colour instead of reading past
// the table.
QColor Theme::colorOf(Role role, bool dark)
{
    return role >= 0 && role < RoleCount ? table(dark)[role] : QColor();
}

QString Theme::fontFamily() const
{
    return QGuiApplication::font().family();
}

QString Theme::monospaceFamily() const
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

int Theme::systemPixelSize()
{
    // QFontInfo gives pixels even for a font set in points, where QFont::pixelSize() would return
    // -1.
    return QFontInfo(QGuiApplication::font()).pixelSize();
}

int Theme::sized(double factor) const
{
    return std::max(minimumSize, int(std::lround(m_systemSize * factor)));
}

int Theme::headingSize(int level) const
{
    static constexpr double factors[] = {1.75, 1.5, 1.3, 1.15, 1.1, 1.0};
    // Levels out of range take the nearest end: 0 counts as 1, 9 as 6. Level 2 at a system size of
    // 16 gives 24.
    return sized(factors[std::clamp(level, 1, 6) - 1]);
}

// Multiplies instead of replacing, so a colour already at half opacity faded by 0.5 ends at a
// quarter. The clamp keeps factors above 1 or below 0 within range.
QColor Theme::alpha(const QColor &color, qreal opacity)
{
    QColor out = color;
    out.setAlphaF(std::clamp(color.alphaF() * opacity, 0.0, 1.0));
    return out;
}

// Any type other than 0 and 1 gets the accent, not just info.
QColor Theme::toastColor(int type) const
{
    // ToastController's order: success, error, info.
    switch (type) {
    case 0:
        return success();
    case 1:
        return destructive();
    default:
        return accent();
    }
}

// Works by plain text replacement, so only tags spelled exactly this way are styled; a code tag
// with attributes stays as it is. The colours are written into the result, so it must be made
// again after changed(). At fontSize 16, code gets 14 pixels.
QString Theme::richText(const QString &html, int fontSize) const
{
    QString out = html;
    out.replace(QLatin1String("<a href="),
                QStringLiteral("<a style=\"color:%1\" href=").arg(link().name()));
    // Slightly smaller than the text around it: a monospace face looks larger at one size.
    const int codeSize = std::max(minimumSize, int(std::lround(fontSize * 0.9)));
    out.replace(QLatin1String("<code>"),
                QStringLiteral("<code style=\"font-family:'%1',monospace; font-size:%2px; "
                               "color:%3; background-color:%4\">")
                    .arg(monospaceFamily())
                    .arg(codeSize)
                    .arg(inlineCodeText().name(), inlineCodeBackground().name()));
    return out;
}

// The result is always opaque, and the alpha of bottom is not looked at. Black at 28 of 255 over
// white gives a grey of about 227.
QColor Theme::over(const QColor &top, const QColor &bottom)
{
    const qreal a = top.alphaF();
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a),
                            top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a));
}

// Symmetric, since the lighter colour is always divided by the darker. Black and white give 1.05 /
// 0.05 = 21, two equal colours 1.
double Theme::contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A view that draws text on a new background needs its pair added to the list below, or the
// combination goes unmeasured. Names come from the enum's keys, such as "Text on Window".
QList<Theme::TextPair> Theme::textPairs(bool dark)
{
    struct Use {
        Role text;
        Role background;
    };
    // Where each text colour is drawn.
    static constexpr Use uses[] = {
        {Text, Window},
        {Text, Sidebar},
        {Text, Surface},
        {Text, Popup},
        {Text, UserBubble},
        {Text, SelectedRow},
        {Text, WarningTint},
        {SecondaryText, Window},
        {SecondaryText, Sidebar},
        {SecondaryText, Surface},
        {SecondaryText, Popup},
        {SecondaryText, SelectedRow},
        {SecondaryText, WarningTint},
        {Link, Window},
        {Link, Surface},
        {Link, Popup},
        {Link, UserBubble},
        {OnAccent, Accent},
        {OnDestructive, Destructive},
        {DestructiveText, Window},
        {DestructiveText, Popup},
        {DestructiveText, Surface},
        {OnSuccess, Success},
        {OnWarning, Warning},
        {CodeText, CodeBackground},
        {CodeText, CodeHeader},
        {InlineCodeText, InlineCodeBackground},
        {OnAvatar, AvatarStart},
        {OnAvatar, AvatarEnd},
    };
    const QMetaEnum roles = QMetaEnum::fromType<Role>();
    QList<TextPair> pairs;
    for (const Use &use : uses) {
        // The text colour is laid over its background, so each pair holds what is seen and suits
        // contrast(), which ignores alpha.
        const QColor background = colorOf(use.background, dark);
        pairs.append({QStringLiteral("%1 on %2")
                          .arg(QLatin1String(roles.valueToKey(use.text)),
                               QLatin1String(roles.valueToKey(use.background))),
                      over(colorOf(use.text, dark), background), background});
    }
    // Token colours live outside the role table, so they are added here. They are named by enum
    // number, Keyword being 0, and come in the hash's order, which is not fixed.
    const CodeTheme code = CodeTheme::forScheme(dark);
    for (auto it = code.tokenColors.cbegin(); it != code.tokenColors.cend(); ++it)
        pairs.append({QStringLiteral("code token %1 on CodeBackground").arg(int(it.key())),
                      it.value(), code.backgroundColor});
    return pairs;
}
