import QtQuick
import Velmo.UI
import QtQuick.Templates as T

// The confirmation that the listed agents are to be connected in one step: the plan's title and
// lines, one row per agent (with a check box each when the selection may be edited, listing
// every candidate), the exact changes behind a disclosure, and Cancel and confirm. The middle
// scrolls past `scrollCap`, or sooner where the whole sheet would be taller than `maxHeight`.
Item {
    id: sheet

    property SetupFace setup
    property bool editsSelection: false
    property bool detailsOpen: false
    property real scrollCap: 440
    property real maxHeight: Infinity
    // The view's own state: whether the exact changes are open; starts as `detailsOpen` says.
    property bool showsDetails: false

    readonly property var rows: !setup ? null : editsSelection ? setup.connectCandidates : setup.connectPlanAgents

    Component.onCompleted: showsDetails = detailsOpen

    implicitWidth: 460
    implicitHeight: column.implicitHeight

    SetupPlan {
        id: plan
        setup: sheet.setup
        action: SetupViews.connectChecked
    }

    Column {
        id: column
        width: sheet.width
        spacing: 14

        Text {
            id: title
            objectName: "connectTitle"
            width: parent.width
            text: plan.title
            textFormat: Text.PlainText
            font: Theme.font(15, 600)
            color: Theme.primary
            wrapMode: Text.Wrap
        }

        CappedScroll {
            objectName: "connectScroll"
            width: parent.width
            // Title and buttons stay whole; the middle takes what they leave.
            cap: Math.max(0, Math.min(sheet.scrollCap,
                                      sheet.maxHeight - title.height - buttonRow.implicitHeight - 2 * column.spacing))
            trailingMargin: 8

            Column {
                width: parent.width
                spacing: 14

                BulletList {
                    objectName: "connectLines"
                    width: parent.width
                    lines: plan.lines
                }

                Rectangle {
                    objectName: "agentBox"
                    width: parent.width
                    implicitHeight: agentRows.implicitHeight
                    radius: 10
                    color: Qt.rgba(Theme.primary.r, Theme.primary.g, Theme.primary.b, 0.04)

                    Column {
                        id: agentRows
                        x: 10
                        width: parent.width - 20

                        Repeater {
                            model: sheet.rows

                            delegate: ConnectAgentRow {
                                width: agentRows.width
                                setup: sheet.setup
                                editsSelection: sheet.editsSelection
                                last: index === sheet.rows.count - 1
                            }
                        }
                    }
                }

                Column {
                    width: parent.width

                    T.AbstractButton {
                        id: disclosure
                        objectName: "detailsToggle"
                        padding: 0
                        implicitWidth: implicitContentWidth
                        implicitHeight: implicitContentHeight
                        contentItem: Row {
                            spacing: 5

                            Symbol {
                                name: "chevron.right"
                                width: 9
                                height: 9
                                rotation: sheet.showsDetails ? 90 : 0
                                color: Theme.secondary
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Text {
                                text: Texts.text("connect.showDetails")
                                textFormat: Text.PlainText
                                font: Theme.callout
                                color: Theme.primary
                            }
                        }
                        onClicked: sheet.showsDetails = !sheet.showsDetails
                        Accessible.role: Accessible.Button
                        Accessible.name: Texts.text("connect.showDetails")
                    }

                    Column {
                        objectName: "details"
                        visible: sheet.showsDetails
                        topPadding: 6
                        width: parent.width
                        spacing: 10

                        Repeater {
                            model: sheet.setup ? sheet.setup.connectPlanAgents : null

                            delegate: Column {
                                required property string name
                                required property var details

                                width: parent.width
                                spacing: 4

                                Text {
                                    text: name
                                    textFormat: Text.PlainText
                                    font: Theme.font(12, 600)
                                    color: Theme.primary
                                }
                                BulletList {
                                    objectName: "detailLines"
                                    width: parent.width
                                    lines: details
                                    font: Theme.caption
                                    monospaced: "detail"
                                    monospacedSize: 11
                                }
                            }
                        }
                    }
                }
            }
        }

        Item {
            id: buttonRow
            width: parent.width
            implicitHeight: buttons.implicitHeight

            Row {
                id: buttons
                anchors.right: parent.right
                spacing: 8

                BorderedButton {
                    objectName: "connectCancel"
                    size: "large"
                    text: Texts.text("common.cancel")
                    onClicked: sheet.setup.cancel()
                }
                ProminentButton {
                    objectName: "connectConfirm"
                    size: "large"
                    text: plan.confirm
                    enabled: sheet.setup !== null && !sheet.setup.busy && sheet.setup.connectPlanAgents.count > 0
                    onClicked: sheet.setup.confirm()
                }
            }
        }
    }

    Shortcut {
        sequence: "Esc"
        enabled: sheet.visible && sheet.setup !== null
        onActivated: sheet.setup.cancel()
    }
}
