pragma Singleton
import QtQuick

// Colours, sizes and symbols of the assistants window and the toasts, kept in one place
// until the application-wide Theme and Icons land. Follows the system's light or dark
// appearance; set `dark` to force one.
QtObject {
    id: theme

    readonly property SystemPalette systemPalette: SystemPalette {
    }
    property bool dark: systemPalette.window.hslLightness < 0.5

    function alpha(c, a) {
        return Qt.rgba(c.r, c.g, c.b, a);
    }

    // Semantic colours.
    readonly property color primaryText: dark ? Qt.rgba(1, 1, 1, 0.85) : Qt.rgba(0, 0, 0, 0.85)
    readonly property color secondaryText: dark ? Qt.rgba(1, 1, 1, 0.55) : Qt.rgba(0, 0, 0, 0.5)
    readonly property color accent: dark ? "#0a84ff" : "#007aff"
    readonly property color controlBackground: dark ? "#1e1e1e" : "#ffffff"
    readonly property color windowBackground: dark ? "#323232" : "#ececec"
    readonly property color separator: dark ? Qt.rgba(1, 1, 1, 0.1) : Qt.rgba(0, 0, 0, 0.1)
    readonly property color green: dark ? "#32d74b" : "#28cd41"
    readonly property color red: dark ? "#ff453a" : "#ff3b30"
    readonly property color blue: dark ? "#0a84ff" : "#007aff"
    readonly property color orange: dark ? "#ff9f0a" : "#ff9500"

    // Opacities.
    readonly property real sidebarOpacity: 0.3
    readonly property real fieldOpacity: 0.5
    readonly property real fieldStrokeOpacity: 0.2
    readonly property real disabledOpacity: 0.5
    readonly property real exampleOpacity: 0.7
    readonly property real tintOpacity: 0.1
    readonly property real selectedStrokeOpacity: 0.2
    readonly property real dotOpacity: 0.3
    readonly property real toastShadowOpacity: 0.15

    // Font sizes.
    readonly property int sectionTitleSize: 18
    readonly property int fieldSize: 14
    readonly property int hintSize: 12
    readonly property int smallSize: 11
    readonly property int descriptionSize: 13
    readonly property int badgeSize: 8

    // Radii.
    readonly property int fieldRadius: 8
    readonly property int tagRadius: 12
    readonly property int badgeRadius: 4
    readonly property int valueRadius: 6

    // Timing, in milliseconds.
    readonly property int selectionAnimation: 200
    readonly property int toastAnimation: 400

    // The system symbols used here, drawn by Symbol.qml.
    readonly property var toastSymbols: ["checkmark.circle.fill", "xmark.circle.fill", "info.circle.fill"]
    function toastColor(type) {
        return [green, red, blue][type] ?? blue;
    }
}
