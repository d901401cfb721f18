import QtQuick
import Tavix

// A toolbar pill (balance, update): a compact button of the family that opens the website.
ActionButton {
    compact: true
    onClicked: ChatRules.openWebsite()
}
