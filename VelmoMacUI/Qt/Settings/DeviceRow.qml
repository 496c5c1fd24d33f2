import QtQuick
import Velmo.UI

// One paired device on the iPhone & iPad page: its symbol, name and pairing date, the state of
// its last test, Test (enabled exactly when the model can send one) and Forget…, which only
// hands the device to the page's confirmation.
Item {
    id: deviceRow

    property DeviceRowFace face
    signal forget()

    implicitHeight: Math.max(column.implicitHeight, buttons.implicitHeight)
    Accessible.role: Accessible.Grouping
    Accessible.name: face ? face.name : ""

    Symbol {
        objectName: "deviceSymbol"
        width: 24
        height: 22
        anchors.verticalCenter: parent.verticalCenter
        name: deviceRow.face ? deviceRow.face.symbol : ""
        color: Theme.secondary
        Accessible.ignored: true
    }

    Column {
        id: column
        x: 34
        width: Math.max(0, buttons.x - 8 - x)
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Text {
            objectName: "deviceName"
            text: deviceRow.face ? deviceRow.face.name : ""
            textFormat: Text.PlainText
            font: Theme.body
            color: Theme.primary
            elide: Text.ElideRight
            width: parent.width
        }
        Text {
            objectName: "deviceDate"
            text: deviceRow.face ? deviceRow.face.date : ""
            textFormat: Text.PlainText
            font: Theme.caption
            color: Theme.secondary
        }
        Row {
            objectName: "deviceStatus"
            visible: deviceRow.face && deviceRow.face.statusText !== ""
            spacing: 4
            readonly property color tint: !deviceRow.face ? Theme.secondary
                : deviceRow.face.statusColour === DeviceRowFace.Colour.green ? Theme.green
                : deviceRow.face.statusColour === DeviceRowFace.Colour.orange ? Theme.orange : Theme.secondary

            Symbol {
                objectName: "deviceStatusSymbol"
                width: 11
                height: 11
                anchors.verticalCenter: parent.verticalCenter
                name: deviceRow.face ? deviceRow.face.statusSymbol : ""
                color: parent.tint
            }
            Text {
                objectName: "deviceStatusText"
                text: deviceRow.face ? deviceRow.face.statusText : ""
                textFormat: Text.PlainText
                font: Theme.caption
                color: parent.tint
                maximumLineCount: 1
            }
        }
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        BorderedButton {
            objectName: "deviceTest"
            text: deviceRow.face ? Texts.text("pairing.test") : ""
            enabled: deviceRow.face && deviceRow.face.testEnabled
            Accessible.description: deviceRow.face ? deviceRow.face.testHelp : ""
            onClicked: deviceRow.face.sendTest()
        }
        BorderedButton {
            objectName: "deviceForget"
            text: deviceRow.face ? Texts.text("settings.forget") : ""
            onClicked: deviceRow.forget()
        }
    }
}
