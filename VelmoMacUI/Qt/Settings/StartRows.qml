import QtQuick
import Velmo.UI

// "Start from iPhone or iPad": the switch, and while starts are allowed the folders, Add
// Folder…, up to six suggestions and the hint; while they are not, only the off hint (the
// folders stay stored). Turning starts on asks for confirmation; everything else is saved at
// once, and the setup model ignores clicks while busy.
Column {
    id: startRows

    property alias setup: face.setup
    readonly property StartRowsFace face: face

    StartRowsFace { id: face }

    spacing: 8

    SettingsSwitch {
        objectName: "startSwitch"
        text: Texts.text("start.toggle")
        checked: face.enabled
        enabled: !face.busy
        onFlipped: on => face.setAllowed(on)
    }

    Text {
        objectName: "startNoFolder"
        visible: face.enabled && face.noFolderNote
        width: startRows.width
        text: Texts.text("start.noFolder")
        textFormat: Text.PlainText
        font: Theme.body
        color: Theme.orange
        wrapMode: Text.Wrap
    }

    Repeater {
        model: face.enabled ? face.folders : null
        delegate: Item {
            objectName: "startFolder"
            required property string path
            required property string name
            required property string shown
            required property string label
            width: startRows.width
            height: Math.max(folderColumn.implicitHeight, 20)

            Symbol {
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                name: "folder.fill"
                color: Theme.accent
                Accessible.ignored: true
            }
            Column {
                id: folderColumn
                x: 26
                width: parent.width - x - 26
                anchors.verticalCenter: parent.verticalCenter
                spacing: 1
                Text {
                    objectName: "startFolderName"
                    text: name
                    textFormat: Text.PlainText
                    font: Theme.body
                    color: Theme.primary
                    elide: Text.ElideRight
                    width: parent.width
                }
                Text {
                    objectName: "startFolderPath"
                    text: shown
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                    elide: Text.ElideMiddle
                    width: parent.width
                }
            }
            Item {
                objectName: "startRemove"
                width: 16
                height: 16
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                Symbol {
                    anchors.fill: parent
                    name: "minus.circle.fill"
                    color: Theme.secondary
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: face.remove(path)
                }
                Accessible.role: Accessible.Button
                Accessible.name: label
            }
        }
    }

    Item {
        visible: face.enabled
        width: startRows.width
        height: addButton.implicitHeight
        BorderedButton {
            id: addButton
            objectName: "startAddFolder"
            anchors.right: parent.right
            text: Texts.text("start.addFolder")
            enabled: !face.busy
            onClicked: face.addFolder()
        }
    }

    Column {
        objectName: "startSuggestions"
        visible: face.enabled && face.suggestions.count > 0
        width: startRows.width
        spacing: 6

        Text {
            text: Texts.text("start.suggestions")
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.secondary
        }
        Repeater {
            model: face.enabled ? face.suggestions : null
            delegate: Item {
                objectName: "startSuggestion"
                required property string path
                required property string shown
                required property string label
                width: suggestionRow.implicitWidth
                height: suggestionRow.implicitHeight

                Row {
                    id: suggestionRow
                    spacing: 4
                    Text {
                        objectName: "startSuggestionPath"
                        text: shown
                        textFormat: Text.PlainText
                        font: Theme.body
                        color: Theme.accent
                        elide: Text.ElideMiddle
                        width: Math.min(implicitWidth, startRows.width - 24)
                    }
                    Symbol {
                        width: 13
                        height: 13
                        anchors.verticalCenter: parent.verticalCenter
                        name: "plus.circle"
                        color: Theme.accent
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: face.addSuggestion(path)
                }
                Accessible.role: Accessible.Button
                Accessible.name: label
            }
        }
    }

    Text {
        objectName: "startHint"
        width: startRows.width
        text: face.enabled ? Texts.text("start.hint") : Texts.text("start.offHint")
        textFormat: Text.PlainText
        font: Theme.callout
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
}
