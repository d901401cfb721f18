import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// "Creativity": the temperature slider and its value. Dimmed and disabled for reasoning
// models, whose temperature is fixed.
ColumnLayout {
    id: section

    required property AssistantEditorController editor

    spacing: 16
    enabled: editor.temperatureEnabled
    opacity: enabled ? 1 : Theme.disabledOpacity

    ColumnLayout {
        spacing: 4
        Text {
            textFormat: Text.PlainText
            text: qsTr("Creativity")
            font.pixelSize: Theme.headlineSize
            font.weight: Font.DemiBold
            color: Theme.text
        }
        Text {
            textFormat: Text.PlainText
            Layout.fillWidth: true
            text: qsTr("Controls randomness in responses (0 = focused, 1 = creative)")
            wrapMode: Text.Wrap
            font.pixelSize: Theme.smallSize
            color: Theme.secondaryText
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: "0"
                font.pixelSize: Theme.smallSize
                color: Theme.secondaryText
            }
            Slider {
                id: slider
                objectName: "temperatureSlider"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: section.editor.temperature
                onMoved: section.editor.setTemperatureFromSlider(value)
                background: Rectangle {
                    x: slider.leftPadding
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: slider.availableWidth
                    height: 4
                    radius: 2
                    color: Theme.outline
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: Theme.accent
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 18
                    height: 18
                    radius: 9
                    color: Theme.popup
                    border.width: 1
                    border.color: Theme.outline
                }
            }
            Text {
                textFormat: Text.PlainText
                text: "1"
                font.pixelSize: Theme.smallSize
                color: Theme.secondaryText
            }
        }

        Rectangle {
            implicitWidth: valueText.implicitWidth + 24
            implicitHeight: valueText.implicitHeight + 12
            radius: Theme.radiusSmall
            color: Theme.surface
            Text {
                id: valueText
                textFormat: Text.PlainText
                objectName: "temperatureText"
                anchors.centerIn: parent
                text: section.editor.temperatureText
                font.pixelSize: Theme.bodySize
                font.weight: Font.Medium
                color: Theme.text
            }
        }
    }
}
