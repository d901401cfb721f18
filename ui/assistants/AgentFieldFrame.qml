import QtQuick
import Tavix

// The shared field look of the form: the surface colour in a rounded, thinly outlined
// rectangle.
Rectangle {
    radius: Theme.radius
    color: Theme.surface
    border.width: 1
    border.color: Theme.outline
}
