pragma ComponentBehavior: Bound
import QtQuick
import Tavix

// Three dots pulsing in a wave while a reply is awaited.
Item {
    id: root
    property bool isLoading: false
    property bool animateScale: false
    property bool animateOpacity: false

    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight + 16

    Component.onCompleted: if (isLoading) {
        animateScale = true;
        animateOpacity = true;
    }
    onIsLoadingChanged: {
        animateScale = isLoading;
        animateOpacity = isLoading;
    }

    Row {
        id: row
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Repeater {
            model: 3
            Rectangle {
                id: dot
                required property int index
                width: 8
                height: 8
                radius: 4
                color: Theme.accent
                scale: 0.6
                opacity: 1.0

                // Targeted, not value sources: the dots rest at their own scale and opacity.
                SequentialAnimation {
                    running: root.animateScale
                    loops: Animation.Infinite
                    PauseAnimation {
                        duration: 150 * dot.index
                    }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation {
                            target: dot
                            property: "scale"
                            from: 0.6
                            to: 1.2
                            duration: 600
                            easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: dot
                            property: "scale"
                            from: 1.2
                            to: 0.6
                            duration: 600
                            easing.type: Easing.InOutQuad
                        }
                    }
                    onRunningChanged: if (!running)
                        dot.scale = 0.6
                }
                SequentialAnimation {
                    running: root.animateOpacity
                    loops: Animation.Infinite
                    PauseAnimation {
                        duration: 200 * dot.index
                    }
                    SequentialAnimation {
                        loops: Animation.Infinite
                        NumberAnimation {
                            target: dot
                            property: "opacity"
                            from: 1.0
                            to: 0.3
                            duration: 800
                            easing.type: Easing.InOutQuad
                        }
                        NumberAnimation {
                            target: dot
                            property: "opacity"
                            from: 0.3
                            to: 1.0
                            duration: 800
                            easing.type: Easing.InOutQuad
                        }
                    }
                    onRunningChanged: if (!running)
                        dot.opacity = 1.0
                }
            }
        }
    }
}
