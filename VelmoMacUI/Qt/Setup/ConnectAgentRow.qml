import QtQuick
import Velmo.UI

// One agent of the connect-many sheet: its check box when the selection may be edited, its chip
// and whether a step follows, what connecting it does and which file it changes; dimmed while
// unticked. A divider follows every row but the last, 28 points in beside check boxes.
Item {
    id: row

    required property int index
    required property string agent
    required property string name
    required property bool hasPlan
    required property string what
    required property string change
    required property string after
    required property bool checked

    property SetupFace setup
    property bool editsSelection: false
    property bool last: false

    implicitHeight: body.implicitHeight + 16 + (divider.visible ? divider.height : 0)

    CheckBox {
        id: box
        objectName: "agentCheck"
        visible: row.editsSelection
        y: 8 + 1
        checked: row.checked
        onClicked: row.setup.setChecked(row.agent, !row.checked)
        Accessible.name: row.name
    }

    Column {
        id: body
        objectName: "agentBody"
        x: row.editsSelection ? box.width + 8 : 0
        y: 8
        width: row.width - x
        spacing: 3
        opacity: row.editsSelection && !row.checked ? 0.45 : 1

        Row {
            spacing: 6

            AgentChip {
                agent: row.agent
                label: row.name
                anchors.verticalCenter: parent.verticalCenter
            }
            Row {
                objectName: "agentAfter"
                visible: row.after !== ""
                spacing: 4
                anchors.verticalCenter: parent.verticalCenter

                Symbol {
                    name: "checklist"
                    width: 10
                    height: 10
                    color: Theme.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: row.after
                    textFormat: Text.PlainText
                    font: Theme.caption
                    color: Theme.secondary
                }
            }
        }
        Text {
            visible: row.hasPlan
            width: parent.width
            text: row.what
            textFormat: Text.PlainText
            font: Theme.callout
            color: Theme.primary
            wrapMode: Text.Wrap
        }
        SelectableText {
            visible: row.hasPlan
            width: parent.width
            text: row.change
            font: Theme.caption
            color: Theme.secondary
        }
    }

    Rectangle {
        id: divider
        objectName: "agentDivider"
        visible: !row.last
        x: row.editsSelection ? 28 : 0
        y: body.y + body.implicitHeight + 8
        width: row.width - x
        height: 1
        color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.1)
    }
}
