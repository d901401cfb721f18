import QtQuick
import Tavix

// A window of the app in the current look: its background, and the palette the standard
// controls (menus, scroll bars, text fields) draw with.
Window {
    color: Theme.window
    palette.window: Theme.window
    palette.windowText: Theme.text
    palette.base: Theme.popup
    palette.alternateBase: Theme.surface
    palette.text: Theme.text
    palette.button: Theme.surface
    palette.buttonText: Theme.text
    palette.brightText: Theme.onAccent
    palette.highlight: Theme.accent
    palette.highlightedText: Theme.onAccent
    palette.placeholderText: Theme.secondaryText
    palette.link: Theme.link
    palette.linkVisited: Theme.link
    palette.toolTipBase: Theme.popup
    palette.toolTipText: Theme.text
    palette.light: Theme.surface
    palette.midlight: Theme.surface
    palette.mid: Theme.secondaryText
    palette.dark: Theme.secondaryText
    palette.shadow: Theme.shadow
}
