import QtQuick
import QtQuick.Layouts
import Velmo.UI

// The pairing window's content: the device's name and Show QR Code, then, once the main model
// has the code, the code itself with its explanation and Close. Return presses the default
// button; the view never goes back to the form while it is shown.
FocusScope {
    id: view

    required property PairingFace face

    // The name being typed; view state, as a fresh view starts with it.
    property string name: Texts.defaultPhoneName
    property bool showsCode: false
    readonly property bool hasCode: face.image !== ""
    onHasCodeChanged: if (hasCode) showsCode = true
    Component.onCompleted: if (hasCode) showsCode = true

    function pressDefault() {
        if (showsCode) face.dismiss()
        else face.create(name)
    }

    width: 340
    implicitHeight: column.implicitHeight + 44
    height: implicitHeight
    focus: true
    Keys.onReturnPressed: pressDefault()
    Keys.onEnterPressed: pressDefault()

    Rectangle {
        anchors.fill: parent
        color: Theme.window
    }

    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: view.width - 44
        spacing: 14

        Text {
            objectName: "title"
            Layout.alignment: Qt.AlignHCenter
            text: Texts.text("pairing.windowTitle")
            textFormat: Text.PlainText
            font: Theme.font(15, 600)
            color: Theme.primary
        }

        // The code, sharp modules on white.
        Rectangle {
            objectName: "codeTile"
            visible: view.showsCode
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 240 + 24
            implicitHeight: 240 + 24
            radius: 12
            color: "white"
            Image {
                objectName: "code"
                x: 12
                y: 12
                width: 240
                height: 240
                source: view.face.image
                smooth: false
                mipmap: false
                cache: false
                fillMode: Image.Stretch
            }
        }
        Text {
            visible: view.showsCode
            Layout.fillWidth: true
            text: Texts.text("pairing.explanation")
            textFormat: Text.PlainText
            font: Theme.font(12)
            color: Theme.primary
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
        }
        ColumnLayout {
            visible: view.showsCode
            Layout.fillWidth: true
            spacing: 4
            Repeater {
                model: [Texts.text("pairing.lanHint"), Texts.text("pairing.vanishes")]
                Text {
                    required property string modelData
                    Layout.fillWidth: true
                    text: modelData
                    textFormat: Text.PlainText
                    font: Theme.font(10)
                    color: Theme.secondary
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                }
            }
        }
        PillButton {
            objectName: "close"
            visible: view.showsCode
            Layout.alignment: Qt.AlignHCenter
            kind: Theme.Pill.primary
            text: Texts.text("common.close")
            onClicked: view.face.dismiss()
        }

        // The form.
        ColumnLayout {
            visible: !view.showsCode
            Layout.fillWidth: true
            spacing: 6
            Text {
                text: Texts.text("pairing.nameLabel")
                textFormat: Text.PlainText
                font: Theme.font(10)
                color: Theme.secondary
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: field.implicitHeight + 8
                radius: 5
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.06) : "white"
                border.width: 1
                border.color: field.activeFocus ? Theme.accent : Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.25)
                TextInput {
                    id: field
                    objectName: "name"
                    anchors.fill: parent
                    anchors.leftMargin: 7
                    anchors.rightMargin: 7
                    verticalAlignment: TextInput.AlignVCenter
                    font: Theme.font(13)
                    color: Theme.primary
                    selectionColor: Theme.accent
                    selectByMouse: true
                    clip: true
                    focus: true
                    text: view.name
                    onTextEdited: view.name = text
                    // Return goes on to the view, whose default button creates the pairing.
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: field.text === ""
                        text: Texts.defaultPhoneName
                        textFormat: Text.PlainText
                        font: field.font
                        color: Theme.secondary
                    }
                }
            }
        }
        Text {
            objectName: "error"
            visible: !view.showsCode && view.face.error !== ""
            Layout.fillWidth: true
            text: view.face.error
            textFormat: Text.PlainText
            font: Theme.font(10)
            color: Theme.orange
            wrapMode: Text.Wrap
        }
        RowLayout {
            visible: !view.showsCode
            Layout.fillWidth: true
            PillButton {
                objectName: "cancel"
                kind: Theme.Pill.quiet
                text: Texts.text("common.cancel")
                onClicked: view.face.dismiss()
            }
            Item { Layout.fillWidth: true }
            PillButton {
                objectName: "showQRCode"
                kind: Theme.Pill.primary
                text: Texts.text("pairing.showQRCode")
                onClicked: view.face.create(view.name)
            }
        }
    }
}
