import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Tavix

// "Creativity": the temperature slider and its value. Dimmed and disabled for reasoning
// models, whose temperature is fixed.
ColumnLayout {
    id: section

    required property AgentEditorModel editor

    spacing: 16
    enabled: editor.temperatureEnabled
    opacity: enabled ? 1 : AgentTheme.disabledOpacity

    ColumnLayout {
        spacing: 4
        Text {
            text: qsTr("Creativity")
            font.pixelSize: AgentTheme.sectionTitleSize
            font.weight: Font.DemiBold
            color: AgentTheme.primaryText
        }
        Text {
            Layout.fillWidth: true
            text: qsTr("Controls randomness in responses (0 = focused, 1 = creative)")
            wrapMode: Text.Wrap
            font.pixelSize: AgentTheme.hintSize
            color: AgentTheme.secondaryText
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            Text {
                text: "0"
                font.pixelSize: AgentTheme.hintSize
                color: AgentTheme.secondaryText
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
                    color: AgentTheme.alpha(AgentTheme.secondaryText, 0.25)
                    Rectangle {
                        width: slider.visualPosition * parent.width
                        height: parent.height
                        radius: 2
                        color: AgentTheme.accent
                    }
                }
                handle: Rectangle {
                    x: slider.leftPadding + slider.visualPosition * (slider.availableWidth - width)
                    y: slider.topPadding + slider.availableHeight / 2 - height / 2
                    width: 18
                    height: 18
                    radius: 9
                    color: "white"
                    border.width: 1
                    border.color: Qt.rgba(0, 0, 0, 0.15)
                }
            }
            Text {
                text: "1"
                font.pixelSize: AgentTheme.hintSize
                color: AgentTheme.secondaryText
            }
        }

        Rectangle {
            implicitWidth: valueText.implicitWidth + 24
            implicitHeight: valueText.implicitHeight + 12
            radius: AgentTheme.valueRadius
            color: AgentTheme.alpha(AgentTheme.controlBackground, AgentTheme.fieldOpacity)
            Text {
                id: valueText
                objectName: "temperatureText"
                anchors.centerIn: parent
                text: section.editor.temperatureText
                font.pixelSize: AgentTheme.fieldSize
                font.weight: Font.Medium
                color: AgentTheme.primaryText
            }
        }
    }
}
