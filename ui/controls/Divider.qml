import QtQuick
import Tavix

// A thin line between parts of a view.
Rectangle {
    implicitHeight: 1
    implicitWidth: 1
    color: Theme.separator
}
