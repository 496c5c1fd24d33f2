import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// The report after connecting several agents: how many were connected, which failed and why,
// and the steps still to take by hand, each with Done and, where there is a command, Copy.
// "Copied" stays on the step copied last for as long as the list is shown.
Column {
    id: checklist

    property SetupFace setup
    // Puts a command where the user can paste it.
    property var copy: function(text) { Pasteboard.copy(text) }
    property bool showsHide: false
    // The view's own state: the agent of the step whose command was copied last.
    property string copied: ""

    readonly property int connected: setup ? setup.connectedCount : 0

    spacing: 8

    Item {
        objectName: "checklistHeader"
        visible: checklist.connected > 0 || checklist.showsHide
        width: parent.width
        implicitHeight: Math.max(done.implicitHeight, hide.implicitHeight)

        Row {
            id: done
            objectName: "doneTitle"
            visible: checklist.connected > 0
            spacing: 5
            anchors.verticalCenter: parent.verticalCenter

            Symbol {
                name: "checkmark.circle.fill"
                width: 13
                height: 13
                color: Theme.green
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "doneTitleText"
                text: SetupViews.doneTitle(checklist.connected)
                textFormat: Text.PlainText
                font: Theme.headline
                color: Theme.green
            }
        }

        T.AbstractButton {
            id: hide
            objectName: "hideReport"
            visible: checklist.showsHide
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            padding: 0
            implicitWidth: implicitContentWidth
            implicitHeight: implicitContentHeight
            contentItem: Text {
                text: Texts.text("connect.hide")
                textFormat: Text.PlainText
                font: Theme.body
                color: hide.down ? Qt.darker(Theme.accent, 1.2) : Theme.accent
            }
            onClicked: checklist.setup.dismissConnectReport()
            Accessible.role: Accessible.Button
            Accessible.name: Texts.text("connect.hide")
        }
    }

    Repeater {
        model: checklist.setup ? checklist.setup.connectFailures : null

        delegate: Item {
            required property string name
            required property string failure

            width: checklist.width
            implicitHeight: failureText.implicitHeight

            Symbol {
                name: "exclamationmark.triangle.fill"
                y: Math.max(0, failureText.baselineOffset - 10)
                width: 12
                height: 12
                color: Theme.warning
            }
            Text {
                id: failureText
                objectName: "failureLine"
                x: 17
                width: parent.width - x
                text: SetupViews.failedLine(name, failure)
                textFormat: Text.PlainText
                font: Theme.callout
                color: Theme.warning
                wrapMode: Text.Wrap
            }
        }
    }

    Text {
        objectName: "stepsLeft"
        visible: steps.count > 0
        text: Texts.text("connect.stepsLeft")
        textFormat: Text.PlainText
        font: Theme.font(12, 500)
        color: Theme.primary
    }

    Repeater {
        id: steps
        model: checklist.setup ? checklist.setup.connectSteps : null

        delegate: ConnectStepCard {
            width: checklist.width
            setup: checklist.setup
            copiedHere: checklist.copied === agent
            onCopyClicked: {
                checklist.copy(copy)
                checklist.copied = agent
            }
        }
    }
}
