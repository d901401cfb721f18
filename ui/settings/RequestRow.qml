import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// One booked request of the usage history (or, with `heading`, the column titles).
RowLayout {
    id: row
    required property string date
    required property string chat
    required property string modelName
    required property string tokens
    required property string cost
    property bool heading: false
    spacing: 8

    Label {
        textFormat: Text.PlainText
        Layout.preferredWidth: 120
        text: row.date
        font.weight: row.heading ? Font.DemiBold : Font.Normal
    }
    Label {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.preferredWidth: 160
        elide: Text.ElideRight
        text: row.chat
        font.weight: row.heading ? Font.DemiBold : Font.Normal
    }
    Label {
        textFormat: Text.PlainText
        Layout.fillWidth: true
        Layout.preferredWidth: 120
        elide: Text.ElideMiddle
        text: row.modelName
        font.weight: row.heading ? Font.DemiBold : Font.Normal
    }
    Label {
        textFormat: Text.PlainText
        Layout.preferredWidth: 60
        horizontalAlignment: Text.AlignRight
        text: row.tokens
        font.weight: row.heading ? Font.DemiBold : Font.Normal
    }
    Label {
        textFormat: Text.PlainText
        Layout.preferredWidth: 70
        horizontalAlignment: Text.AlignRight
        text: row.cost
        font.weight: row.heading ? Font.DemiBold : Font.Normal
    }
}
