import QtQuick
import Tavix

// A thin horizontal line at the divider opacity.
Rectangle {
    implicitHeight: 1
    color: Theme.alpha(Theme.secondary, Theme.dividerOpacity)
}
