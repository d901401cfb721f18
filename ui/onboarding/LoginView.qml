import QtQuick
import QtQuick.Controls
import Tavix

// The signed-out page: the product on a scrolling page and a floating sign-in button.
Item {
    id: root
    required property AccountController auth

    // Signed out, the app still quits from the keyboard, as the chat window does.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.WindowShortcut
        onActivated: root.Window.window.close()
    }

    ScrollView {
        id: page
        objectName: "loginPage"
        anchors.fill: parent
        contentWidth: availableWidth
        ScrollBar.vertical.policy: ScrollBar.AlwaysOn

        Column {
            x: 60
            width: page.availableWidth - 120
            spacing: 20
            topPadding: 40
            bottomPadding: 40 + 60

            Text {
                textFormat: Text.PlainText
                text: "Tavix"
                font.pixelSize: Theme.displaySize
                font.bold: true
                color: Theme.text
            }
            Column {
                spacing: 8
                Repeater {
                    model: ["Create your own AI agents.", "Chat with the best models.", "Pay only for what you use."]
                    Text {
                        textFormat: Text.PlainText
                        required property string modelData
                        text: modelData
                        font.pixelSize: Theme.largeTitleSize
                        font.weight: Font.Medium
                        color: Theme.text
                    }
                }
            }
            Text {
                textFormat: Text.PlainText
                width: parent.width
                topPadding: 10
                text: "A native Linux application that brings together GPT-4, Claude 3, Gemini, and other models in one interface. Create your own assistants and get the most out of AI."
                font.pixelSize: Theme.largeSize
                color: Theme.secondaryText
                lineHeightMode: Text.FixedHeight
                lineHeight: fontInfo.pixelSize * 1.2 + 4
                wrapMode: Text.WordWrap
            }
            Column {
                width: parent.width
                topPadding: 30
                spacing: 20
                FeatureCard {
                    width: parent.width
                    icon: "lock.shield.fill"
                    title: "Security and privacy come first"
                    description: "All data is stored on the user’s device. No one has access to your data, tracks, or uses it for any purpose."
                }
                Row {
                    width: parent.width
                    spacing: 20
                    FeatureCard {
                        width: (parent.width - 20) / 2
                        height: Math.max(implicitHeight, sibling1.implicitHeight)
                        icon: "bubble.left.and.bubble.right.fill"
                        title: "All top models in one app"
                        description: "Use GPT-4, Claude 3, Gemini, Mistral — switch instantly without hassle."
                    }
                    FeatureCard {
                        id: sibling1
                        width: (parent.width - 20) / 2
                        icon: "person.fill.viewfinder"
                        title: "Create smart agents for your tasks"
                        description: "UX reviewer, email editor, code assistant, researcher — customize behavior, model, and style"
                    }
                }
                Row {
                    width: parent.width
                    spacing: 20
                    FeatureCard {
                        width: (parent.width - 20) / 2
                        height: Math.max(implicitHeight, sibling2.implicitHeight)
                        icon: "dollarsign.square.fill"
                        title: "You only pay for tokens"
                        description: "No subscriptions. Transparent pricing: pay only for what you use."
                    }
                    FeatureCard {
                        id: sibling2
                        width: (parent.width - 20) / 2
                        icon: "slider.horizontal.3"
                        title: "Simple and clear interface"
                        description: "Easily adjust creativity, main content, context — even if you're not a developer"
                    }
                }
            }
            Item {
                width: parent.width
                height: privacy.height + 30
                Rectangle {
                    id: privacy
                    y: 30
                    width: parent.width
                    height: privacyColumn.implicitHeight + 40
                    radius: Theme.radiusLarge
                    color: Theme.surface
                    Column {
                        id: privacyColumn
                        x: 20
                        y: 20
                        width: parent.width - 40
                        spacing: 15
                        Text {
                            textFormat: Text.PlainText
                            text: "Your data is securely protected"
                            font.pixelSize: Theme.titleSize
                            font.weight: Font.DemiBold
                            color: Theme.text
                        }
                        Row {
                            width: parent.width
                            spacing: 20
                            PrivacyItem {
                                width: (parent.width - 40) / 3
                                icon: "checkmark.shield.fill"
                                title: "Local storage"
                                description: "All your data and chat history are stored only on your device"
                            }
                            PrivacyItem {
                                width: (parent.width - 40) / 3
                                icon: "eye.slash.fill"
                                title: "No tracking"
                                description: "We do not track your actions or collect any analytics"
                            }
                            PrivacyItem {
                                width: (parent.width - 40) / 3
                                icon: "hand.raised.fill"
                                title: "Full control"
                                description: "Only you decide what data to use and how long to store it"
                            }
                        }
                    }
                }
            }
        }
    }

    // The sign-in button floats near the bottom edge over the page.
    ActionButton {
        objectName: "signInButton"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 20
        width: Math.max(implicitWidth, 214)
        icon: "globe"
        text: "Sign in with Google"
        onClicked: if (root.auth)
            root.auth.signInWithGoogle()
    }
}
