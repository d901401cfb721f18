/*
 * Supplies the message views with colours, font family and heading sizes for the light or dark
 * look, and with small link and clipboard helpers. Nearly all colours hang on m_dark, which
 * follows the system through an application event filter until setDark fixes it. Each real switch
 * emits changed once.
 */
#include "MessageStyle.h"

#include "CodeTheme.h"
#include "MarkdownParser.h"
#include "ui/chat/ChatRules.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QUrl>
#include <algorithm>

MessageStyle::MessageStyle(QObject *parent) : QObject(parent), m_dark(systemIsDark())
{
    if (qApp)
        qApp->installEventFilter(this);
}

bool MessageStyle::systemIsDark()
{
    // One appearance rule for every view (it honours TAVIX_APPEARANCE too).
    return ChatRules::darkAppearance();
}

// A filter on the application object sees the events of other objects too, hence the test of
// watched. The event is passed on, never consumed, and a palette change that keeps the same
// darkness emits nothing.
bool MessageStyle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !m_overridden) {
        const bool dark = systemIsDark();
        if (dark != m_dark) {
            m_dark = dark;
            emit changed();
        }
    }
    return QObject::eventFilter(watched, event);
}

// The override is set before the comparison, so choosing the look already in use still stops later
// palette changes from switching it.
void MessageStyle::setDark(bool dark)
{
    m_overridden = true;
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit changed();
}

// The alpha of 217 out of 255 makes the text about 85% opaque, so it takes on some of the
// background.
QColor MessageStyle::primaryText() const
{
    return m_dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}
QColor MessageStyle::secondaryText() const
{
    return m_dark ? QColor(255, 255, 255, 140) : QColor(0, 0, 0, 128);
}
QColor MessageStyle::accent() const
{
    return m_dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
}
QColor MessageStyle::pink() const
{
    return m_dark ? QColor(255, 55, 95) : QColor(255, 45, 85);
}
QColor MessageStyle::controlBackground() const
{
    return m_dark ? QColor(60, 61, 66) : QColor(255, 255, 255);
}
QColor MessageStyle::windowBackground() const
{
    return m_dark ? QColor(41, 42, 47) : QColor(246, 246, 247);
}
QColor MessageStyle::codeCardColor() const
{
    return m_dark ? QColor(41, 42, 43) : QColor(248, 248, 250);
}
// Taken from the code theme for the same scheme, so the header changes along with it.
QColor MessageStyle::codeHeaderBackground() const
{
    return CodeTheme::forScheme(m_dark).backgroundColor;
}
QColor MessageStyle::codeHeaderText() const
{
    return CodeTheme::forScheme(m_dark).plainTextColor;
}
QString MessageStyle::monospaceFamily() const
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

// Levels outside 1 to 6 take the nearest end: 0 gives 26 and 9 gives 14, while 3 reads sizes[2],
// which is 19.
int MessageStyle::headingSize(int level) const
{
    static constexpr int sizes[] = {26, 22, 19, 17, 15, 14};
    return sizes[std::clamp(level, 1, 6) - 1];
}

// Opens at once, without comparing the link's text with its host; MessageActions::followLink does
// that.
bool MessageStyle::openLink(const QString &url)
{
    if (!MarkdownParser::isWebUrl(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url.trimmed()));
}

void MessageStyle::copyText(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}
