pragma Singleton
import QtQuick
import Tavix

// Colours, sizes, radii and opacities of every view, in one place. Light and dark follow
// the system (TAVIX_APPEARANCE=dark|light overrides it).
QtObject {
    readonly property bool dark: ChatRules.darkAppearance

    // Semantic colours of the platform.
    readonly property color primary: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondary: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color controlBackground: dark ? "#1e1e1e" : "#ffffff"
    readonly property color windowBackground: dark ? "#323232" : "#ececec"
    readonly property color green: dark ? "#32d74b" : "#28cd41"
    readonly property color red: dark ? "#ff453a" : "#ff3b30"
    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color gray: dark ? "#98989d" : "#8e8e93"
    readonly property color darkGray: dark ? "#3a3a3c" : "#8e8e93"
    readonly property color white: "#ffffff"
    readonly property color black: "#000000"

    // Fixed colours.
    readonly property color chatBackground: Qt.rgba(41 / 255, 42 / 255, 47 / 255, 1)
    readonly property color editorDarkBackground: Qt.rgba(50 / 255, 50 / 255, 50 / 255, 1)
    readonly property color googleBlue: Qt.rgba(66 / 255, 133 / 255, 244 / 255, 1)
    readonly property color cardBackground: Qt.rgba(0.5, 0.5, 0.5, 0.15)

    // Opacities.
    readonly property real dividerOpacity: 0.3
    readonly property real sidebarOpacity: 0.3
    readonly property real fieldOpacity: 0.5
    readonly property real tintOpacity: 0.1
    readonly property real outlineOpacity: 0.2

    // Radii.
    readonly property real radiusSmall: 6
    readonly property real radius: 8
    readonly property real radiusLarge: 10
    readonly property real radiusCard: 16

    // Sizes.
    readonly property real sidebarMinWidth: 240
    readonly property real sidebarIdealWidth: 280
    readonly property real chatRowMinHeight: 60
    readonly property int shortAnimation: 200
    readonly property int scrollAnimation: 300

    readonly property string fontFamily: Application.font.family

    // `c` with its alpha multiplied by `a`.
    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, c.a * a);
    }
}
