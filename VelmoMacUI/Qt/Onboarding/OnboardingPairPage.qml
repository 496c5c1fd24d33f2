import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The pair step: the two steps with the phone's state under them, and the main model's code
// beside them, or Show QR Code while there is none. The code fades once the phone is in.
ColumnLayout {
    id: page

    required property OnboardingFace face
    readonly property PairingFace pairing: face.pairing

    spacing: 12

    OnboardingPageTitle {
        objectName: "pageTitle"
        text: Texts.text("onboarding.pairTitle")
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 20

        ColumnLayout {
            Layout.alignment: Qt.AlignTop
            Layout.fillWidth: true
            spacing: 10

            Repeater {
                model: [Texts.text("onboarding.pairStep1"), Texts.text("onboarding.pairStep2")]
                RowLayout {
                    id: stepRow
                    required property int index
                    required property string modelData
                    objectName: "stepRow"
                    Layout.fillWidth: true
                    spacing: 10
                    Rectangle {
                        objectName: "stepNumber"
                        Layout.alignment: Qt.AlignTop
                        implicitWidth: 22
                        implicitHeight: 22
                        radius: 11
                        color: Theme.accent
                        Text {
                            anchors.centerIn: parent
                            text: stepRow.index + 1
                            textFormat: Text.PlainText
                            font: Theme.font(13, 900)
                            color: Theme.onAccent
                        }
                    }
                    Text {
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        text: stepRow.modelData
                        textFormat: Text.PlainText
                        font: Theme.font(12)
                        color: Theme.primary
                        wrapMode: Text.Wrap
                    }
                }
            }
            RowLayout {
                objectName: "phoneWaiting"
                visible: page.face.phone === OnboardingFace.Phone.waiting
                Layout.topMargin: 14
                spacing: 8
                Spinner { visible: parent.visible }
                Text {
                    text: Texts.text("onboarding.waiting")
                    textFormat: Text.PlainText
                    font: Theme.font(12, 500)
                    color: Theme.primary
                }
            }
            RowLayout {
                objectName: "phoneConnected"
                visible: page.face.phone === OnboardingFace.Phone.connected
                Layout.topMargin: 14
                Layout.fillWidth: true
                spacing: 6
                Symbol {
                    Layout.alignment: Qt.AlignTop
                    name: "checkmark.circle.fill"
                    color: Theme.green
                    implicitWidth: 16
                    implicitHeight: 16
                }
                Text {
                    objectName: "connectedLine"
                    Layout.fillWidth: true
                    text: page.face.phoneLine
                    textFormat: Text.PlainText
                    font: Theme.font(13, 600)
                    color: Theme.green
                    wrapMode: Text.Wrap
                }
            }
            Text {
                objectName: "alreadyPaired"
                visible: page.face.phone === OnboardingFace.Phone.none && text !== ""
                Layout.topMargin: 14
                Layout.fillWidth: true
                text: page.face.phoneLine
                textFormat: Text.PlainText
                font: Theme.font(12)
                color: Theme.secondary
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            objectName: "codeTile"
            visible: page.pairing.image !== ""
            Layout.alignment: Qt.AlignTop
            implicitWidth: 200 + 20
            implicitHeight: 200 + 20
            radius: 12
            color: "white"
            opacity: page.face.phone === OnboardingFace.Phone.connected ? 0.25 : 1
            Image {
                objectName: "code"
                x: 10
                y: 10
                width: 200
                height: 200
                source: page.pairing.image
                smooth: false
                mipmap: false
                cache: false
                Accessible.ignored: true
            }
        }
        Rectangle {
            objectName: "showQRTile"
            visible: page.pairing.image === ""
            Layout.alignment: Qt.AlignTop
            implicitWidth: 220
            implicitHeight: 220
            radius: 12
            color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)
            ColumnLayout {
                anchors.centerIn: parent
                spacing: 10
                Symbol {
                    Layout.alignment: Qt.AlignHCenter
                    name: "qrcode"
                    color: Theme.secondary
                    implicitWidth: 56
                    implicitHeight: 56
                }
                PillButton {
                    objectName: "showQRCode"
                    Layout.alignment: Qt.AlignHCenter
                    kind: Theme.Pill.primary
                    text: Texts.text("pairing.showQRCode")
                    onClicked: page.face.showQR()
                }
            }
        }
    }
    // Keeps the page at the top of its room.
    Item { Layout.fillHeight: true }
}
